Function Errs()
  On Error Resume Next
  Dim x
  x = 1 / 0
  If Err.Number <> 0 Then Errs = Err.Description
  Err.Clear
  Err.Raise 5, "src", "text"
  Errs = Errs & Err.Number
End Function
Sub Recurse(ByRef n)
  n = n + 1
  If n < 50 Then Recurse n
End Sub
Function Deep()
  Dim k: k = 0
  Recurse k
  Deep = k
End Function
