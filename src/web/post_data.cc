#include "web/post_data.h"

#include <algorithm>
#include <span>

#include "automation/ascii.h"
#include "automation/conversions.h"
#include "automation/creation.h"
#include "outside/common/form_text_buffer.h"
#include "outside/common/http_utility.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/common/large_buffer.h"
#include "outside/http/http_post_errors.h"

namespace qnagent::web {
namespace {

// Text values are encoded as they are; any other value is converted first,
// raising as the conversion raises.
void AppendEncodedValue(const Variant& value, Text& body) {
  if (const Text* text = value.AsText()) {
    outside::AppendUrlEncoded(*text, body);
  } else {
    outside::AppendUrlEncoded(value.ToText(), body);
  }
}

// A large form's names and values lie all over the heap: asking for those of
// a field a few ahead lets their loads overlap with the work on this one.
constexpr size_t kReadAhead = 8;

// Room for a value of another type, which converts to a short text: a
// number's digits, sign and exponent, escaped.
constexpr size_t kConvertedRoom = 32;

// Bodies past this many units are large: their room is estimated, not
// just the sum of their parts.
constexpr size_t kLargeBody = size_t{1} << 16;
// The fields whose values are escaped to estimate a large body's escaping.
constexpr size_t kSampledFields = 256;

// The room for the body of `entries` after `written` units: exactly their
// names, "=" and "&", and their values unescaped; for a large body, also
// their escaping at the rate of the first fields' with a quarter more. Room
// beyond what is written stays untouched memory, while a body that outgrew
// its room would be copied whole into memory twice its size: a million-field
// form cost twice as much a field as a small one that way. (Escaping every
// value once only to count it costs more than that growth.)
size_t BodyRoom(std::span<const outside::DictionaryEntry> entries, size_t written) {
  size_t names = 2 * entries.size();  // each field's "=" and "&"
  size_t values = 0;
  for (const auto& [name, value] : entries) {
    const Text* text = value.AsText();
    names += name.size();
    values += text ? text->size() : kConvertedRoom;
  }
  const size_t exact = written + names + values;
  if (exact < kLargeBody) return exact;
  size_t sampled = 0;
  size_t escaped = 0;
  for (size_t i = 0; i < entries.size() && i < kSampledFields; ++i) {
    if (const Text* text = entries[i].second.AsText()) {
      sampled += text->size();
      escaped += outside::UrlEncodedSize(*text);
    }
  }
  if (sampled == 0) return exact;
  // No unit escapes to more than nine.
  const double rate =
      std::min(1.25 * static_cast<double>(escaped) / static_cast<double>(sampled), 9.0);
  return written + names + static_cast<size_t>(rate * static_cast<double>(values));
}

// The body of the built-in dictionary's entries, written straight into the
// built-in buffer's text: the same text the members' calls give, with no
// copy of a name or value, in room made once.
void AppendFormBody(std::span<const outside::DictionaryEntry> entries, Text& body) {
  const size_t room = BodyRoom(entries, body.size());
  if (room > body.capacity()) outside::ReserveLarge(body, room);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + kReadAhead < entries.size()) {
      const auto& [name, value] = entries[i + kReadAhead];
      __builtin_prefetch(name.data());
      if (const Text* text = value.AsText()) __builtin_prefetch(text->data());
    }
    if (i != 0) body += u'&';
    body += entries[i].first;
    body += u'=';
    AppendEncodedValue(entries[i].second, body);
  }
}

}  // namespace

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
  // port's ":" and the path's "/" (or the query's "?") are looked for after
  // it. A "]" followed by anything else is split like any host (and the
  // host that gives is refused).
  const size_t bracket = rest.starts_with(u'[') ? rest.find(u']') : TextView::npos;
  const size_t search_from =
      bracket != TextView::npos && (bracket + 1 == rest.size() || rest[bracket + 1] == u':' ||
                                    rest[bracket + 1] == u'/' || rest[bracket + 1] == u'?')
          ? bracket + 1
          : 0;
  // The authority ends where the path or the query begins, as every URL
  // parser ends it: "h:81?x=1" posts "/?x=1" to h.
  const size_t slash = rest.find_first_of(u"/?", search_from);
  TextView host = rest.substr(0, slash);
  // Parsers read "a:1@b:2" as user information and the host b; split here
  // it would post to a. An address that means two hosts is sent to neither.
  if (host.find(u'@') != TextView::npos) {
    throw outside::HttpAddressError(
        "the address holds \"@\" before its path, which names "
        "user information; addresses with it are not posted");
  }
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

namespace {

// Both kinds of post: the component is created before the body is built,
// and `send` makes the one call that differs.
template <class Send>
auto SendForm(const Text& url, const ObjectRef& dict, Send send) {
  const PostTarget target = SplitPostUrl(url);
  auto http = automation::CreateInstance<outside::HttpPost>();
  Text body = dict ? EncodeForm(dict) : Text();
  return send(*http, target, std::move(body));
}

}  // namespace

Variant PostData(const Text& url, const ObjectRef& dict) {
  return SendForm(url, dict, [](outside::HttpPost& http, const PostTarget& target, Text body) {
    return Variant(
        http.Post(target.host, target.port, target.path, std::move(body), target.transport));
  });
}

outside::ReceivedBody PostDataKeepingBytes(const Text& url, const ObjectRef& dict) {
  return SendForm(url, dict, [](outside::HttpPost& http, const PostTarget& target, Text body) {
    return http.PostKeepingBytes(target.host, target.port, target.path, std::move(body),
                                 target.transport);
  });
}

Text EncodeForm(const ObjectRef& dict) {
  if (!dict) return Text();
  ObjectRef buffer = automation::CreateObject(outside::kFormTextBufferProgId);
  ObjectRef encoder = automation::CreateObject(outside::kHttpUtilityProgId);
  outside::TextBufferCalls text(*buffer);
  outside::UrlEncoderCalls escaping(*encoder);
  text.Open();
  // All three built in: nothing outside can watch the calls between them.
  if (Text* body = text.WrittenText(); body && escaping.IsBuiltIn()) {
    if (const auto entries = outside::BuiltInEntries(*dict)) {
      AppendFormBody(*entries, *body);
      return text.Close();
    }
  }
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
