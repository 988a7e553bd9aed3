Function Texts()
  Dim s, arr
  s = UCase(Left("abcdef", 3)) & Mid("hello", 2, 3) & Replace("a.b.c", ".", "/")
  arr = Split("x;y;z", ";")
  Texts = Join(arr, "+") & InStr(s, "B") & Trim("  t  ") & String(3, "*") & #2024-01-02#
  Texts = Texts & IsNumeric("12") & CLng("42") & CDbl("1.5") & Not True And False Or True Xor False
End Function
