' Logins through QNAGENT.dll for bench/run-wine, which times the lines this
' prints as they arrive (VBScript's Timer is a Single: about 8 ms steps).
' Arguments: "one" (one object for every login) or "fresh" (a new object
' per login, released after it), and how many logins.
' Prints "start", then "login" after each login that returned the five
' fields (or "failed NUMBER DESCRIPTION"), then "done".
Option Explicit
Dim mode, count, i, request, fields
mode = WScript.Arguments(0)
count = CInt(WScript.Arguments(1))
If mode = "one" Then Set request = CreateObject("QNAGENT.WebRequest")
WScript.Echo "start"
On Error Resume Next
For i = 1 To count
  If mode = "fresh" Then Set request = CreateObject("QNAGENT.WebRequest")
  Set fields = request.loginIDP("demo", "demo-pass-2026")
  If Err.Number = 0 Then
    If fields.Count = 5 Then
      WScript.Echo "login"
    Else
      WScript.Echo "failed 0 " & fields.Count & " fields"
    End If
  Else
    WScript.Echo "failed " & Err.Number & " " & Err.Description
  End If
  Err.Clear
  Set fields = Nothing
  If mode = "fresh" Then Set request = Nothing
Next
WScript.Echo "done"
