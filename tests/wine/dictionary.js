// QNAGENT.Dictionary made by a JScript host with new ActiveXObject: its
// members, Enumerator over its keys, a form posted with PostData, and
// loginIDP's result enumerated the same way.
//
//   dictionary.js PLAIN-URL
//
// PLAIN-URL is the plain HTTP test identity provider (no trailing "/");
// config.ini beside the DLL names the HTTPS one for loginIDP.
var passed = 0, failed = 0;

function check(ok, name, detail) {
  if (ok) {
    passed++;
    WScript.Echo("ok - " + name);
  } else {
    failed++;
    WScript.Echo("not ok - " + name + ": " + detail);
  }
}

// Runs `body`; a script error counts as a failed check of that name.
function attempt(name, body) {
  try {
    body();
  } catch (e) {
    check(false, name, "error " + (e.number & 0xFFFF) + ": " + e.description);
  }
}

function keysOf(dictionary) {
  var keys = [];
  for (var e = new Enumerator(dictionary); !e.atEnd(); e.moveNext()) keys.push(e.item());
  return keys.join(" ");
}

var plainUrl = WScript.Arguments(0);
var first = "/sso/loginSPProvideLoginInfoServlet";
var form = null;

attempt("new ActiveXObject(\"QNAGENT.Dictionary\")", function () {
  form = new ActiveXObject("QNAGENT.Dictionary");
  check(form.Count == 0, "new ActiveXObject(\"QNAGENT.Dictionary\") is an empty dictionary",
        form.Count);
});

if (form != null) {
  attempt("d.Item(key) = value", function () {
    form.Item("name") = "demo";
    form.Item("password") = "wrong";
    form.Item("password") = "demo-pass-2026";
    form.Item("host") = "jscript";
    check(form.Count == 3, "d.Item(key) = value puts; a put replaces", form.Count);
  });
  attempt("reading", function () {
    check(form("name") == "demo" && form.Item("password") == "demo-pass-2026",
          "d(key) and d.Item(key) read the values", form("name"));
    check(form.Name(1) == "name" && form.Name(2) == "password",
          "d.Name(i) gives the keys in order", form.Name(1));
  });
  attempt("Enumerator", function () {
    check(keysOf(form) == "name password host", "new Enumerator(d) gives the keys in order",
          keysOf(form));
  });
  attempt("PostData", function () {
    var request = new ActiveXObject("QNAGENT.WebRequest");
    var reply = request.PostData(plainUrl + first, form);
    check(reply.substr(0, 2) == "OK", "PostData posts a QNAGENT.Dictionary", reply);
  });
  attempt("loginIDP", function () {
    var request = new ActiveXObject("QNAGENT.WebRequest");
    var fields = request.loginIDP("demo", "demo-pass-2026");
    check(keysOf(fields) == "SAMLResponse ssoToken checkTime cipherCode iv",
          "Enumerator over loginIDP's result (two arguments) gives its five keys in order",
          keysOf(fields));
    var withEntity = request.loginIDP("demo", "demo-pass-2026", "urn:sp:wine-dictionary");
    var read = 0;
    for (var e = new Enumerator(withEntity); !e.atEnd(); e.moveNext()) {
      if (withEntity(e.item()).length > 0) read++;
    }
    check(read == 5, "Enumerator over loginIDP's result (three arguments) reads every value",
          read);
  });
  attempt("a refused login", function () {
    var request = new ActiveXObject("QNAGENT.WebRequest");
    var number = 0;
    try {
      request.loginIDP("locked", "x");
    } catch (e) {
      number = e.number & 0xFFFF;
    }
    check(number == 5, "a refused login is error 5 in JScript too", number);
  });
}

// JScript writes d("key") = value as an assignment to a call's result.
// Wine's JScript refuses that for every object (E_FAIL, Scripting.Dictionary
// included), so it is checked only where the engine can do it.
var probe = new ActiveXObject("Scripting.Dictionary");
var assignsToCalls = true;
try {
  probe("key") = "value";
} catch (e) {
  assignsToCalls = false;
}
if (form != null && assignsToCalls) {
  attempt("d(key) = value", function () {
    form("note") = "n";
    check(form("note") == "n", "d(key) = value puts", form("note"));
  });
} else {
  WScript.Echo("skip - d(key) = value: this JScript engine cannot assign to a call's result " +
               "(not even for Scripting.Dictionary); d.Item(key) = value works");
}

WScript.Echo("done " + passed + " passed, " + failed + " failed");
WScript.Quit(failed == 0 ? 0 : 1);
