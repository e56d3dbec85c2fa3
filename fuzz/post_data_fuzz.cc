// PostData end to end as far as the HTTP post component, which is replaced by
// a recorder: the real keyed dictionary, form text buffer and URL encoder
// build the body. Input: URL, then name and value pairs, separated by NUL.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "automation/creation.h"
#include "fuzz_support.h"
#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "web/post_data.h"

namespace qnagent::fuzz {
namespace {

struct Recorded {
  int creations = 0;
  int posts = 0;
  Text host;
  int32_t port = 0;
  Text path;
  Text body;
  outside::Transport transport = outside::Transport::kPlain;
};

Recorded& Record() {
  static Recorded recorded;
  return recorded;
}

class RecordingHttpPost final : public outside::HttpPost {
 public:
  Text Post(const Text& host, int32_t port, const Text& path, Text body,
            outside::Transport transport) override {
    Recorded& r = Record();
    ++r.posts;
    r.host = host;
    r.port = port;
    r.path = path;
    r.body = body;
    r.transport = transport;
    return u"reply:" + body;
  }
};

void InstallRecorder() {
  // Kept for the life of the process: every run posts through it.
  static const automation::ScopedComponentOverride* const recorder = [] {
    outside::RegisterBuiltInComponents();
    return new automation::ScopedComponentOverride(
        automation::ScopedComponentOverride::ForClass<outside::HttpPost>(
            []() -> std::shared_ptr<outside::HttpPost> {
              ++Record().creations;
              return std::make_shared<RecordingHttpPost>();
            }));
  }();
  (void)recorder;
}

// Reverses form-value escaping; nothing when the text is not well formed.
std::optional<std::string> FormDecode(TextView encoded) {
  std::string bytes;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char16_t c = encoded[i];
    if (c == u'+') {
      bytes += ' ';
    } else if (c == u'%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = UpperHexValue(encoded[i + 1]);
      const int low = UpperHexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes += static_cast<char>(high << 4 | low);
      i += 2;
    } else if (IsFormUnreserved(c)) {
      bytes += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

void Check(std::string_view input) {
  InstallRecorder();
  const std::vector<std::string_view> fields = SplitFields(input);
  const Text url = FuzzText(fields[0]);

  // What the dictionary should hold: names in the order first put, a later
  // put replacing the value in place.
  std::vector<std::pair<Text, Text>> expected;
  ObjectRef dict;
  if (fields.size() > 1) {
    dict = outside::NewKeyedDictionary();
    for (size_t i = 1; i + 1 < fields.size(); i += 2) {
      const Text name = FuzzText(fields[i]);
      const Text value = FuzzText(fields[i + 1]);
      outside::PutItem(*dict, name, value);
      bool replaced = false;
      for (auto& entry : expected) {
        if (entry.first == name) entry.second = value, replaced = true;
      }
      if (!replaced) expected.emplace_back(name, value);
    }
  }

  Recorded& r = Record();
  const int creations_before = r.creations;
  const int posts_before = r.posts;
  Variant reply;
  try {
    reply = web::PostData(url, dict);
  } catch (const AutomationError& error) {
    // An overflowing port, or an "@" before the path, is found before any
    // component is made.
    RequireErrorNumber(error, {6, 1001});
    FUZZ_CHECK(r.creations == creations_before && r.posts == posts_before);
    return;
  }
  FUZZ_CHECK(r.creations == creations_before + 1 && r.posts == posts_before + 1);

  const web::PostTarget target = web::SplitPostUrl(url);
  FUZZ_CHECK(r.host == target.host && r.port == target.port && r.path == target.path &&
             r.transport == target.transport);
  FUZZ_CHECK(reply.AsText() != nullptr && *reply.AsText() == u"reply:" + r.body);

  // Names travel unescaped, so the body can be cut apart again only when no
  // name holds a separator.
  for (const auto& [name, value] : expected) {
    if (name.find_first_of(u"&=") != Text::npos) return;
  }
  std::vector<TextView> pairs;
  if (!r.body.empty()) {
    TextView rest = r.body;
    for (;;) {
      const size_t amp = rest.find(u'&');
      pairs.push_back(rest.substr(0, amp));
      if (amp == TextView::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  FUZZ_CHECK(pairs.size() == expected.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const size_t equals = pairs[i].find(u'=');
    FUZZ_CHECK(equals != TextView::npos);
    FUZZ_CHECK(pairs[i].substr(0, equals) == expected[i].first);
    const std::optional<std::string> value = FormDecode(pairs[i].substr(equals + 1));
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(*value == ToUtf8(expected[i].second));
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::AsBytes(data, size));
  return 0;
}
