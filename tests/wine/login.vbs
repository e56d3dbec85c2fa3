' loginIDP through CreateObject("QNAGENT.WebRequest") against the HTTPS test
' identity provider that config.ini beside the DLL names: with two and with
' three arguments, the result read as a dictionary.
Dim request, user, password, fields
Set request = CreateObject("QNAGENT.WebRequest")
user = "demo"
password = "demo-pass-2026"

Set fields = request.loginIDP(user, password)
Check Not fields Is Nothing, "loginIDP with two arguments returns an object", ""
Check fields.Count = 5, "the result holds five fields", fields.Count
Check Len(fields("SAMLResponse")) > 100, "d(""SAMLResponse"") reads the SAML response", _
  Left(fields("SAMLResponse"), 40)
Check Left(fields("ssoToken"), 3) = "ST-", "d(""ssoToken"") reads the token", fields("ssoToken")
Check Len(fields("checkTime")) = 13 And IsNumeric(fields("checkTime")), _
  "d(""checkTime"") reads the check time", fields("checkTime")
Check Len(fields("cipherCode")) = 32 And Len(fields("iv")) = 32, _
  "cipherCode and iv are read", fields("cipherCode") & " " & fields("iv")
Check fields.Name(1) = "SAMLResponse" And fields.Name(2) = "ssoToken" And _
  fields.Name(3) = "checkTime" And fields.Name(4) = "cipherCode" And fields.Name(5) = "iv", _
  "Name enumerates the fields in order", fields.Name(1) & " " & fields.Name(5)
Check fields.Exists("iv") And Not fields.Exists("ReqID"), "Exists", ""
Check fields.Item("ssoToken") = fields("ssoToken"), "Item is the default member", ""
Check user = "demo" And password = "demo-pass-2026", "the arguments are not changed", _
  user & " " & password

Dim with_entity
Set with_entity = request.loginIDP(user, password, "urn:sp:wine-test")
Check with_entity.Count = 5 And Left(with_entity("ssoToken"), 3) = "ST-", _
  "loginIDP with three arguments", ""
Check with_entity("ssoToken") <> fields("ssoToken"), _
  "each login has its own request id, so its own token", ""

Dim literal
Set literal = request.loginIDP("demo", "demo-pass-2026")
Check literal.Count = 5, "loginIDP with literal arguments", ""

Dim refused
Set refused = Nothing
On Error Resume Next
Set refused = request.loginIDP("locked", "x")
Check Err.Number = 5 And refused Is Nothing, "a refused login is error 5 and returns nothing", _
  Err.Number
Err.Clear
On Error GoTo 0
Set fields = request.loginIDP(user, password)
Check fields.Count = 5, "the object logs in again after a refusal", ""

Dim second
Set second = CreateObject("QNAGENT.WebRequest")
Check second.loginIDP(user, password).Count = 5, "a second object logs in as well", ""

Finish
