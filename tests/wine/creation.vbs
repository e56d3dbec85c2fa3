' CreateObject for each "ProgID=N" argument after the first (a label naming
' the host): N is the error CreateObject must end with, 0 for success.
Dim index, pair, made, actual
For index = 1 To WScript.Arguments.Count - 1
  pair = Split(WScript.Arguments(index), "=")
  Set made = Nothing
  On Error Resume Next
  Set made = CreateObject(pair(0))
  actual = Err.Number
  Err.Clear
  On Error GoTo 0
  If CLng(pair(1)) = 0 Then
    Check actual = 0 And Not made Is Nothing, _
      WScript.Arguments(0) & ": CreateObject(""" & pair(0) & """) works", actual
  Else
    Check actual = CLng(pair(1)), _
      WScript.Arguments(0) & ": CreateObject(""" & pair(0) & """) fails with " & pair(1), actual
  End If
Next

Finish
