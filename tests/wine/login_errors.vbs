' The automation errors of loginIDP as a script sees them: Err.Number,
' Err.Source and the Chinese Err.Description for a refused account, for
' replies that are no status word, the server's error page, and a refused
' certificate.
'
'   login_errors.vbs TEXTS-FILE CONFIG-FILE SSO-URL ERROR-PAGE-URL UNTRUSTED-URL ACTUAL-FILE
'
' TEXTS-FILE is texts.txt as UTF-16; CONFIG-FILE is the config.ini beside
' the registered DLL, naming SSO-URL. ERROR-PAGE-URL answers every first post
' "OK" without issuing a request id, so the second post meets the server's
' error page. Descriptions that do not match are written to ACTUAL-FILE as
' UTF-16 (a console would garble them).
Dim fso, actual
Set fso = CreateObject("Scripting.FileSystemObject")
Set actual = fso.CreateTextFile(WScript.Arguments(5), True, True)

Sub WriteConfig(url)
  Dim stream
  Set stream = fso.CreateTextFile(WScript.Arguments(1), True, False)
  stream.WriteLine "[Profile]"
  stream.WriteLine "SSOUrl=" & url
  stream.Close
End Sub

Const kSource = "qnLogin.clsSSO.loginIDP"
Dim request, stream, line, parts, fields, number, source, description
Set request = CreateObject("QNAGENT.WebRequest")
Set stream = fso.OpenTextFile(WScript.Arguments(0), 1, False, -1)
Do While Not stream.AtEndOfStream
  line = stream.ReadLine
  parts = Split(line, vbTab)
  If UBound(parts) = 3 Then
    If parts(0) = "status" Or parts(0) = "prefix" Then
      If parts(0) = "prefix" Then WriteConfig WScript.Arguments(3)
      Set fields = Nothing
      On Error Resume Next
      Set fields = request.loginIDP(parts(1), parts(2))
      number = Err.Number
      source = Err.Source
      description = Err.Description
      Err.Clear
      On Error GoTo 0
      If parts(0) = "prefix" Then
        WriteConfig WScript.Arguments(2)
        description = Left(description, Len(parts(3)))
      End If
      Check number = 5 And source = kSource And description = parts(3) And fields Is Nothing, _
        "loginIDP " & parts(0) & " for " & parts(1) & " raises error 5 with its description", _
        number & " " & source & " (description written to the actual file)"
      If description <> parts(3) Then actual.WriteLine parts(1) & vbTab & description
    End If
  End If
Loop
stream.Close

WriteConfig WScript.Arguments(4)
On Error Resume Next
Set fields = request.loginIDP("demo", "demo-pass-2026")
number = Err.Number
source = Err.Source
Err.Clear
On Error GoTo 0
WriteConfig WScript.Arguments(2)
Check number = 1004 And source = "QNAGENT.HttpPost", _
  "a login at a server with an untrusted certificate fails with 1004", number & " " & source

Set fields = request.loginIDP("demo", "demo-pass-2026")
Check fields.Count = 5, "with the settings restored the login succeeds", ""

actual.Close
Finish
