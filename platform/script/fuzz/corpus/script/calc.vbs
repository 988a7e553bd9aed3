Option Explicit
Dim total
Function Calc()
  Dim i, s
  s = ""
  For i = 1 To 10 Step 2
    If i Mod 3 = 0 Then
      s = s & CStr(i) & ","
    ElseIf i > 7 Then
      Exit For
    Else
      s = s & "-"
    End If
  Next
  Calc = Len(s) + 12.5 * 2 ^ 2
End Function
