#include "web/post_data.h"

#include "automation/conversions.h"
#include "automation/creation.h"
#include "automation/late_binding.h"
#include "outside/form_text_buffer.h"
#include "outside/http_utility.h"
#include "outside/keyed_dictionary.h"

namespace qnagent::web {
namespace {

Text AsciiLower(TextView text) {
  Text lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c += 32;
  }
  return lower;
}

}  // namespace

Text TakeText(Variant&& value) {
  // `value` itself is not const, so its text may be taken.
  if (const Text* text = value.AsText()) return std::move(*const_cast<Text*>(text));
  return value.ToText();
}

PostTarget SplitPostUrl(const Text& url) {
  PostTarget target;
  TextView rest = url;
  const size_t separator = url.find(u"://");
  if (separator != Text::npos) {
    const Text scheme = AsciiLower(TextView(url).substr(0, separator));
    if (scheme == u"https") {
      target.port = 443;
      target.transport = outside::Transport::kTls;
      rest = TextView(url).substr(url.size() < 8 ? url.size() : 8);
    } else if (scheme == u"http") {
      rest = TextView(url).substr(7);
    }
  }
  const size_t slash = rest.find(u'/');
  TextView host = rest.substr(0, slash);
  target.path = slash == TextView::npos ? Text() : Text(rest.substr(slash));
  const size_t colon = host.find(u':');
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
  automation::CallByName(*buffer, u"Open");
  const int32_t count = outside::ItemCount(*dict);
  for (int32_t i = 1; i <= count; ++i) {
    const Text name = outside::NameAt(*dict, i);
    Variant value[] = {Variant(TakeText(outside::GetItem(*dict, name)))};
    value[0] = automation::CallByReference(*encoder, u"UrlEncode", value);
    if (i != 1) automation::CallByName(*buffer, u"Write", {Variant(u"&")});
    automation::CallByName(*buffer, u"Write", {Variant(name + u"=")});
    automation::CallByReference(*buffer, u"Write", value);
  }
  Variant closed[1];
  automation::CallByReference(*buffer, u"Close", closed);
  return TakeText(std::move(closed[0]));
}

}  // namespace qnagent::web
