Function Loops()
  Dim a(3), n, x
  n = 0
  Do While n < 4
    a(n) = n * n
    n = n + 1
  Loop
  For Each x In a
    Loops = Loops + x
  Next
  While n > 0: n = n - 1: Wend
  Select Case Loops
    Case 14: Loops = "fourteen"
    Case Else: Loops = Null
  End Select
End Function
