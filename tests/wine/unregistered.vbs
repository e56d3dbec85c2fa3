' After regsvr32 /u: the class is gone, so CreateObject fails with error 429.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, name, detail)
  If ok Then
    passed = passed + 1
    WScript.Echo "ok - " & name
  Else
    failed = failed + 1
    WScript.Echo "not ok - " & name & ": " & detail
  End If
End Sub

Dim request
Set request = Nothing
On Error Resume Next
Set request = CreateObject("QNAGENT.WebRequest")
Check Err.Number = 429 And request Is Nothing, _
  "CreateObject(""QNAGENT.WebRequest"") fails with 429 once unregistered", Err.Number
On Error GoTo 0

WScript.Echo "done " & passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
