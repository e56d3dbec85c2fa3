' loginIDP through QNAGENT.dll with Debian's squid as the user's proxy
' (tests/support/squid_server.sh): scripts/test-wine sets the proxy in the
' user's Internet settings before each run and checks squid's log after it.
'
'   squid_login.vbs succeeds LABEL
'   squid_login.vbs refused PROXY PROVIDER
'
' "succeeds": a login at the SSOUrl of config.ini returns the five fields.
' "refused": squid at PROXY (host:port) denies the tunnel to PROVIDER
' (host:port) with 403; the error names the proxy. Windows gives squid's
' answer (1002); Wine's WinHTTP reports a refused tunnel as a TLS failure
' through the proxy (1004).
Dim args, request, fields
Set args = WScript.Arguments
Set request = CreateObject("QNAGENT.WebRequest")

If args(0) = "succeeds" Then
  Set fields = request.loginIDP("demo", "demo-pass-2026")
  Check fields.Count = 5 And Left(fields("ssoToken"), 3) = "ST-" And _
    fields.Name(1) = "SAMLResponse" And fields.Name(5) = "iv", _
    args(1) & ": loginIDP returns the five fields", fields.Count
Else
  Dim number, description
  On Error Resume Next
  Set fields = request.loginIDP("demo", "demo-pass-2026")
  number = Err.Number
  description = Err.Description
  Err.Clear
  On Error GoTo 0
  If number = 1002 Then
    Check description = "POST to " & args(2) & " failed: the proxy " & args(1) & _
      " failed: it answered 403 to CONNECT", _
      "squid refusing the tunnel: error 1002 names the proxy and its answer", description
  Else
    Check number = 1004 And InStr(description, "through the proxy " & args(1) & " failed") > 0, _
      "squid refusing the tunnel: error 1004 names the proxy (Wine's WinHTTP reports the " & _
      "refusal as a TLS failure)", number & " " & description
  End If
End If
Finish
