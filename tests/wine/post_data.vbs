' PostData through CreateObject("QNAGENT.WebRequest") with a dictionary the
' script makes itself, over HTTPS and plain HTTP, and the errors that come
' back from the dictionary, the network and the conversions.
'
'   post_data.vbs TLS-URL PLAIN-URL UNTRUSTED-URL TEXTS-FILE
'
' The URLs are test identity providers (no trailing "/"); TEXTS-FILE is
' texts.txt as UTF-16.
' A keyed dictionary written in the script: the members PostData relies on
' (Count, Name and the default member) over a Scripting.Dictionary, which
' keeps keys in the order they were added. With FailCount set, Count raises
' an error of the script's own.
Class HostFields
  Private items_
  Public FailCount

  Private Sub Class_Initialize
    Set items_ = CreateObject("Scripting.Dictionary")
    FailCount = False
  End Sub

  Public Default Property Get Item(key)
    Item = items_(key)
  End Property

  Public Property Let Item(key, value)
    items_(key) = value
  End Property

  Public Property Get Count
    If FailCount Then Err.Raise 1234, "HostFields", "count refused"
    Count = items_.Count
  End Property

  Public Function Name(index)
    Dim keys
    keys = items_.Keys
    Name = keys(index - 1)
  End Function
End Class

Function ReadNote(path)
  Dim fso, stream, line, parts
  Set fso = CreateObject("Scripting.FileSystemObject")
  Set stream = fso.OpenTextFile(path, 1, False, -1)
  ReadNote = ""
  Do While Not stream.AtEndOfStream
    line = stream.ReadLine
    parts = Split(line, vbTab)
    If UBound(parts) = 3 Then
      If parts(0) = "note" Then ReadNote = parts(3)
    End If
  Loop
  stream.Close
End Function

Dim tls_url, plain_url, untrusted_url, note
tls_url = WScript.Arguments(0)
plain_url = WScript.Arguments(1)
untrusted_url = WScript.Arguments(2)
note = ReadNote(WScript.Arguments(3))
Check Len(note) = 10, "the texts file reads as UTF-16", Len(note)

Const kFirst = "/sso/loginSPProvideLoginInfoServlet"

Dim request, fields, same, reply
Set request = CreateObject("QNAGENT.WebRequest")
Set fields = New HostFields
Set same = fields
fields("name") = "demo"
fields("password") = "demo-pass-2026"

reply = request.PostData(tls_url & kFirst, fields)
Check Left(reply, 2) = "OK" And Len(reply) > 2 And TypeName(reply) = "String", _
  "PostData over HTTPS posts the script's dictionary", reply
Check fields Is same And fields.Count = 2 And fields("name") = "demo", _
  "the dictionary is neither changed nor replaced", fields.Count

reply = request.PostData(plain_url & kFirst, fields)
Check Left(reply, 2) = "OK", "PostData over plain HTTP", reply

reply = request.PostData("HTTPS" & Mid(tls_url, 6) & kFirst, fields)
Check Left(reply, 2) = "OK", "an upper-case HTTPS scheme still means TLS", reply

' A field value with Chinese text and form delimiters: scripts/test-wine
' checks the body the server received (UTF-8, escaped).
fields("note") = note
reply = request.PostData(plain_url & kFirst, fields)
Check Left(reply, 2) = "OK", "a field value with Chinese text and delimiters", reply

fields("password") = "not-the-password"
reply = request.PostData(tls_url & kFirst, fields)
Check reply = "wrongPassword", "the server's word comes back as text", reply

reply = request.PostData(plain_url & kFirst, Nothing)
Check reply = "userNotFound", "Nothing posts an empty body", reply

Dim failing
Set failing = New HostFields
failing.FailCount = True
On Error Resume Next
reply = request.PostData(plain_url & kFirst, failing)
' Wine's VBScript hands a class's error to its caller as the bare HRESULT,
' without source and description (Windows fills EXCEPINFO), so only the
' number can be compared here; the C++ host checks the whole error.
Check Err.Number = 1234, "the dictionary's own error number passes through unchanged", _
  Err.Number & " " & Err.Source & " " & Err.Description
Err.Clear

reply = request.PostData("http://localhost:1/x", Nothing)
Check Err.Number = 1002 And Err.Source = "QNAGENT.HttpPost" And _
  Left(Err.Description, 23) = "POST to localhost:1 fai", _
  "a refused connection is error 1002 of the HTTP post component", _
  Err.Number & " " & Err.Source & " " & Err.Description
Err.Clear

' A standard parser reads user information before the "@" and would post to
' the test server; the split would post to 127.0.0.1:1. Neither is done.
reply = request.PostData("http://127.0.0.1:1@" & Mid(plain_url, 8) & kFirst, Nothing)
Check Err.Number = 1001 And Err.Source = "QNAGENT.HttpPost", _
  "an ""@"" before the path is refused (1001)", _
  Err.Number & " " & Err.Source & " " & Err.Description
Err.Clear

reply = request.PostData(untrusted_url & kFirst, Nothing)
Check Err.Number = 1004 And Err.Source = "QNAGENT.HttpPost", _
  "a certificate the prefix does not trust is refused (1004)", _
  Err.Number & " " & Err.Source & " " & Err.Description
Err.Clear

reply = request.PostData("http://localhost:99999999999/x", Nothing)
Check Err.Number = 6, "a port beyond 32 bits is error 6", Err.Number & " " & Err.Description
Err.Clear

reply = request.PostData(plain_url & kFirst, 5)
Check Err.Number = 13, "a number where the dictionary goes is error 13", _
  Err.Number & " " & Err.Description
Err.Clear
On Error GoTo 0

fields("password") = "demo-pass-2026"
reply = request.PostData(plain_url & kFirst, fields)
Check Left(reply, 2) = "OK", "the object works again after failures", reply

Finish
