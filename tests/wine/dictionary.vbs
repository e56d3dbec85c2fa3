' QNAGENT.Dictionary made by the script with CreateObject: its members, For
' Each over its keys, a form posted with PostData, and loginIDP's result
' enumerated the same way.
'
'   dictionary.vbs PLAIN-URL
'
' PLAIN-URL is the plain HTTP test identity provider (no trailing "/");
' config.ini beside the DLL names the HTTPS one for loginIDP.
Const kFirst = "/sso/loginSPProvideLoginInfoServlet"
Dim plain_url
plain_url = WScript.Arguments(0)

Function KeysOf(dictionary)
  Dim key, keys
  keys = ""
  For Each key In dictionary
    keys = keys & key & " "
  Next
  KeysOf = keys
End Function

Dim form
Set form = CreateObject("QNAGENT.Dictionary")
Check TypeName(form) <> "Nothing" And form.Count = 0, "CreateObject(""QNAGENT.Dictionary"")", ""
Check KeysOf(form) = "", "For Each over an empty dictionary runs no turn", KeysOf(form)
form("name") = "demo"
form.Item("password") = "wrong"
form("order") = 3
form("password") = "demo-pass-2026"
Check form.Count = 3, "d(key) = value and d.Item(key) = value put; a put replaces", form.Count
Check form("password") = "demo-pass-2026" And form.Item("name") = "demo" And _
  form("order") = 3 And TypeName(form("order")) = "Integer", _
  "d(key) and d.Item(key) read the values as they were put", TypeName(form("order"))
Check form.Name(1) = "name" And form.Name(2) = "password" And form.Name(3) = "order", _
  "d.Name(i) gives the keys in the order they were first put", form.Name(2)
Check KeysOf(form) = "name password order ", "For Each gives the keys in order", KeysOf(form)
Check form.Exists("order") And Not form.Exists("Order"), "keys are compared exactly", ""

' A second For Each starts again from the first key.
Dim first_key, key
For Each key In form
  first_key = key
  Exit For
Next
Check first_key = "name" And KeysOf(form) = "name password order ", _
  "each For Each has its own enumeration", first_key

Dim request, reply
Set request = CreateObject("QNAGENT.WebRequest")
reply = request.PostData(plain_url & kFirst, form)
Check Left(reply, 2) = "OK", "PostData posts a QNAGENT.Dictionary", reply
form.Remove "order"
Check KeysOf(form) = "name password ", "For Each after Remove", KeysOf(form)

Dim fields, with_entity
Set fields = request.loginIDP("demo", "demo-pass-2026")
Check KeysOf(fields) = "SAMLResponse ssoToken checkTime cipherCode iv ", _
  "For Each over loginIDP's result (two arguments) gives its five keys in order", KeysOf(fields)
Set with_entity = request.loginIDP("demo", "demo-pass-2026", "urn:sp:wine-dictionary")
Dim count
count = 0
For Each key In with_entity
  If Len(with_entity(key)) > 0 Then count = count + 1
Next
Check count = 5, "For Each over loginIDP's result (three arguments) reads every value", count

' Objects made by the class are separate dictionaries.
Dim other
Set other = CreateObject("QNAGENT.Dictionary")
Check other.Count = 0 And form.Count = 2, "each CreateObject makes a new dictionary", other.Count

Finish
