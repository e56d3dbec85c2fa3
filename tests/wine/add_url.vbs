' addUrl through CreateObject("QNAGENT.WebRequest"): the joined text, and
' the caller's own variables losing the "/" that was removed from them.

Dim request
Set request = CreateObject("QNAGENT.WebRequest")

' url1, url2, expected result, url1 and url2 afterwards.
Dim cases
cases = Array( _
  Array("a", "b", "a/b", "a", "b"), _
  Array("a/", "/b", "a/b", "a", "b"), _
  Array("http://h/", "p/q", "http://h/p/q", "http://h", "p/q"), _
  Array("a//", "b", "a//b", "a/", "b"), _
  Array("a", "//b", "a//b", "a", "/b"), _
  Array("a/", "", "a/", "a/", ""), _
  Array("", "/b", "/b", "", "/b"), _
  Array("", "", "", "", ""), _
  Array("/", "b", "/b", "", "b"), _
  Array("/", "/", "/", "", ""))

Dim c, url1, url2, joined
For Each c In cases
  url1 = c(0)
  url2 = c(1)
  joined = request.addUrl(url1, url2)
  Check joined = c(2) And url1 = c(3) And url2 = c(4), _
    "addUrl """ & c(0) & """ | """ & c(1) & """", _
    """" & joined & """ with """ & url1 & """ | """ & url2 & """"
Next

' Literals are passed by value: nothing to write back, the result is the same.
Check request.addUrl("x/", "/y") = "x/y", "addUrl with literal arguments", ""

' A number is converted to its text; a variable that loses nothing keeps its
' value and its type.
Dim number, path
number = 12
path = "/x"
joined = request.addUrl(number, path)
Check joined = "12/x" And TypeName(number) = "Integer" And path = "x", _
  "addUrl converts a number and writes back only what changed", _
  joined & " " & TypeName(number) & " " & path

' The statement form (no result wanted) still changes the variables.
url1 = "s/"
url2 = "/t"
request.addUrl url1, url2
Check url1 = "s" And url2 = "t", "addUrl called as a statement", url1 & " | " & url2

Finish
