If a Then
If b Then
If c Then
x = ((((((1))))))
End If
End If
End If
