#include "web/post_data.h"

#include "automation/ascii.h"
#include "automation/conversions.h"
#include "automation/creation.h"
#include "outside/form_text_buffer.h"
#include "outside/http_utility.h"
#include "outside/keyed_dictionary.h"

namespace qnagent::web {
PostTarget SplitPostUrl(const Text& full_url) {
  PostTarget target;
  // A "#fragment" belongs to the page, not to the request: it is never sent.
  const TextView url = TextView(full_url).substr(0, full_url.find(u'#'));
  TextView rest = url;
  const size_t separator = url.find(u"://");
  if (separator != Text::npos) {
    const Text scheme = automation::LowerAscii(TextView(url).substr(0, separator));
    if (scheme == u"https") {
      target.port = 443;
      target.transport = outside::Transport::kTls;
      rest = TextView(url).substr(url.size() < 8 ? url.size() : 8);
    } else if (scheme == u"http") {
      rest = TextView(url).substr(7);
    }
  }
  // An IPv6 literal holds colons of its own: it ends at its "]", and the
  // port's ":" and the path's "/" are looked for after it. A "]" followed by
  // anything else is split like any host (and the host that gives is
  // refused).
  const size_t bracket = rest.starts_with(u'[') ? rest.find(u']') : TextView::npos;
  const size_t search_from =
      bracket != TextView::npos &&
              (bracket + 1 == rest.size() || rest[bracket + 1] == u':' || rest[bracket + 1] == u'/')
          ? bracket + 1
          : 0;
  const size_t slash = rest.find(u'/', search_from);
  TextView host = rest.substr(0, slash);
  target.path = slash == TextView::npos ? Text() : Text(rest.substr(slash));
  const size_t colon = host.find(u':', search_from);
  if (colon != TextView::npos) {
    const TextView after = host.substr(colon + 1);
    target.port = automation::LeadingNumberToInt32(after.substr(0, after.find(u':')));
    host = host.substr(0, colon);
  }
  target.host = Text(host);
  if (target.path.empty() || target.path[0] != u'/') target.path.insert(0, 1, u'/');
  return target;
}

Variant PostData(const Text& url, const ObjectRef& dict) {
  PostTarget target = SplitPostUrl(url);
  auto http = automation::CreateInstance<outside::HttpPost>();
  Text body = dict ? EncodeForm(dict) : Text();
  return http->Post(target.host, target.port, target.path, std::move(body), target.transport);
}

Text EncodeForm(const ObjectRef& dict) {
  if (!dict) return Text();
  ObjectRef buffer = automation::CreateObject(outside::kFormTextBufferProgId);
  ObjectRef encoder = automation::CreateObject(outside::kHttpUtilityProgId);
  outside::TextBufferCalls text(*buffer);
  outside::UrlEncoderCalls escaping(*encoder);
  text.Open();
  const int32_t count = outside::ItemCount(*dict);
  // The arguments live here and are handed over by reference: no copy of a
  // name or value is made for a call.
  Variant value;
  Variant piece;
  for (int32_t i = 1; i <= count; ++i) {
    Text name = outside::NameAt(*dict, i);
    value = Variant(outside::GetItem(*dict, name).TakeText());
    value = escaping.UrlEncode(value);
    if (i != 1) {
      piece = Variant(u"&");
      text.Write(piece);
    }
    name += u'=';
    piece = Variant(std::move(name));
    text.Write(piece);
    text.Write(value);
  }
  return text.Close();
}

}  // namespace qnagent::web
