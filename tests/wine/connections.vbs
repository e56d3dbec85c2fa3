' Logins through one CreateObject("QNAGENT.WebRequest") against the HTTPS
' test identity provider: the runner counts the connections the provider
' accepted for them (its record names each request's connection).
' Argument: how many logins in a row.
Dim request, count, i, fields, logged_in
Set request = CreateObject("QNAGENT.WebRequest")
count = CInt(WScript.Arguments(0))
logged_in = 0
On Error Resume Next
For i = 1 To count
  Set fields = request.loginIDP("demo", "demo-pass-2026")
  If Err.Number = 0 Then logged_in = logged_in + 1
  Err.Clear
Next
On Error GoTo 0
Check logged_in = count, count & " login(s) in a row on one object succeed", logged_in
Set request = Nothing
Finish
