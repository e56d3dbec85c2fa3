' The check helpers every test script starts with: scripts/test-wine puts
' this file in front of each script before cscript runs it (Wine's VBScript
' has neither ExecuteGlobal nor .wsf includes to share it otherwise).
' Prints one "ok - " or "not ok - " line per check; Finish prints the
' "done ..." line and sets the exit code.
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

Sub Finish()
  WScript.Echo "done " & passed & " passed, " & failed & " failed"
  If failed > 0 Then WScript.Quit 1
  WScript.Quit 0
End Sub
