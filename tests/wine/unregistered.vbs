' After regsvr32 /u: the classes are gone, so CreateObject fails with error 429.
Dim request
Set request = Nothing
On Error Resume Next
Set request = CreateObject("QNAGENT.WebRequest")
Check Err.Number = 429 And request Is Nothing, _
  "CreateObject(""QNAGENT.WebRequest"") fails with 429 once unregistered", Err.Number
Err.Clear
Dim dictionary
Set dictionary = Nothing
Set dictionary = CreateObject("QNAGENT.Dictionary")
Check Err.Number = 429 And dictionary Is Nothing, _
  "CreateObject(""QNAGENT.Dictionary"") fails with 429 once unregistered", Err.Number
On Error GoTo 0

Finish
