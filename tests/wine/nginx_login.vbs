' loginIDP through QNAGENT.dll at Debian's nginx over HTTPS
' (tests/support/nginx_server.sh), in this order: logins that succeed with
' replies of known length, with chunked replies, with the connection closed
' after the first post, with a 45 KB final page (with a length and chunked),
' and twice where nginx closes a connection idle for a second, two seconds
' apart; a refused login; nginx's own 502 page and a GBK maintenance page for
' the first post; and, reported only, a login at a server that speaks TLS 1.3
' only. scripts/test-wine then checks what nginx received.
'
'   nginx_login.vbs ACCOUNT-FILE CONFIG-FILE NGINX-URL RESTORE-URL NAME=VALUE x5 LARGE-FILE
'                   MODERN-URL
'
' ACCOUNT-FILE (UTF-16) holds the user name, the password, the refusal's
' description, the network message and the maintenance page's title, one per
' line (a command line would garble the Chinese). CONFIG-FILE is the
' config.ini beside the registered DLL, set back to RESTORE-URL at the end.
' The five pairs are the fields the final page carries, in order; LARGE-FILE
' holds the SAMLResponse of the large page (too long for a command line).
Dim fso, args
Set fso = CreateObject("Scripting.FileSystemObject")
Set args = WScript.Arguments

Sub WriteConfig(url)
  Dim stream
  Set stream = fso.CreateTextFile(args(1), True, False)
  stream.WriteLine "[Profile]"
  stream.WriteLine "SSOUrl=" & url
  stream.Close
End Sub

Dim account, user, password, refusal, network
Set account = fso.OpenTextFile(args(0), 1, False, -1)
user = account.ReadLine
password = account.ReadLine
refusal = account.ReadLine
network = account.ReadLine
Dim busy_title
busy_title = account.ReadLine
account.Close
Dim large_saml
large_saml = fso.OpenTextFile(args(9), 1, False, 0).ReadAll

Dim request, fields, number, source, description
Set request = CreateObject("QNAGENT.WebRequest")

' Login (loginIDP) at SSOUrl url; the outcome in fields, number, source
' and description.
Sub TryLogin(url)
  WriteConfig url
  Set fields = Nothing
  On Error Resume Next
  Set fields = request.loginIDP(user, password)
  number = Err.Number
  source = Err.Source
  description = Err.Description
  Err.Clear
  On Error GoTo 0
End Sub

' A login at SSOUrl NGINX-URL/suffix that returns the final page's fields;
' saml, when not empty, is the SAMLResponse expected instead.
Sub LoginSucceeds(suffix, saml)
  Dim i, pair, name, value, label
  label = "nginx" & suffix & ": "
  TryLogin args(2) & suffix
  Check number = 0 And Not fields Is Nothing, label & "loginIDP succeeds", _
    number & " " & source & " " & description
  If fields Is Nothing Then Exit Sub
  Check fields.Count = 5, label & "the result holds five fields", fields.Count
  For i = 4 To 8
    pair = args(i)
    name = Left(pair, InStr(pair, "=") - 1)
    value = Mid(pair, InStr(pair, "=") + 1)
    If i = 4 And saml <> "" Then value = saml
    Check fields.Name(i - 3) = name And fields(name) = value, _
      label & "field " & (i - 3) & " is " & name & " with the final page's value", _
      fields.Name(i - 3) & "=" & Left(fields(name), 60) & " (" & Len(fields(name)) & " characters)"
  Next
End Sub

LoginSucceeds "", ""
LoginSucceeds "/chunked", ""
LoginSucceeds "/closing", ""
LoginSucceeds "/large", large_saml
LoginSucceeds "/large-chunked", large_saml
LoginSucceeds "/brief", ""
' Two seconds pass, so nginx closes the idle connection. Wine's WScript.Sleep
' is not implemented (a runtime error), so the time is waited out on Timer.
Dim started
started = Timer
Do While Timer - started >= 0 And Timer - started < 2
Loop
LoginSucceeds "/brief", ""

TryLogin args(2) & "/refused"
Check number = 5 And source = "qnLogin.clsSSO.loginIDP" And description = refusal And _
  fields Is Nothing, "a refused login at nginx raises error 5 with its description", _
  number & " " & source

TryLogin args(2) & "/bad-gateway"
Check number = 5 And Left(description, Len(network)) = network And _
  InStr(description, "502 Bad Gateway") > 0 And InStr(description, password) = 0, _
  "nginx's 502 page for the first post raises error 5 with the network message and the page", _
  number & " " & Mid(description, Len(network) + 1, 80)

TryLogin args(2) & "/busy"
Check number = 5 And Left(description, Len(network)) = network And _
  InStr(description, "<title>" & busy_title & "</title>") > 0, _
  "a GBK maintenance page for the first post is read in GBK into the network message", _
  number & " (the description is not shown: a console garbles it)"

' Wine's TLS offers at most TLS 1.2, so this login fails under Wine; Windows
' versions that speak TLS 1.3 log in (the DLL asks WinHTTP for TLS 1.2 and
' 1.3). Reported, not checked.
TryLogin args(10)
If number = 0 Then
  WScript.Echo "# TLS 1.3 only: loginIDP succeeded"
Else
  WScript.Echo "# TLS 1.3 only: loginIDP failed with " & number & " " & source & ": " & _
    description & " (Wine's TLS offers at most TLS 1.2; not checked)"
End If

WriteConfig args(3)
Finish
