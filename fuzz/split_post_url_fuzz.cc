// URL splitting for PostData. The splitter is checked against the rules
// restated another way: what it must give back can be read off the URL
// without splitting anything at "://".
#include "automation/conversions.h"
#include "fuzz_support.h"
#include "web/post_data.h"

namespace qnagent::fuzz {
namespace {

void Check(const Text& full_url) {
  // A fragment is dropped before anything else.
  const Text url = full_url.substr(0, full_url.find(u'#'));
  const Text lower = AsciiLower(url);
  // The first piece before "://" can only be a scheme of its own when the
  // URL starts with it, as neither scheme holds ":".
  const bool tls = lower.starts_with(u"https://");
  const size_t skipped = tls ? 8 : lower.starts_with(u"http://") ? 7 : 0;
  const TextView rest = TextView(url).substr(skipped);
  // A host in brackets runs to its "]"; the rest reads as after a plain host.
  const size_t bracket = rest.starts_with(u'[') ? rest.find(u']') : TextView::npos;
  const bool bracketed =
      bracket != TextView::npos && (rest.substr(bracket + 1).empty() || rest[bracket + 1] == u':' ||
                                    rest[bracket + 1] == u'/' || rest[bracket + 1] == u'?');
  const TextView authority = rest.substr(0, rest.find_first_of(u"/?", bracketed ? bracket + 1 : 0));
  web::PostTarget target;
  try {
    target = web::SplitPostUrl(full_url);
  } catch (const AutomationError& error) {
    // Only an explicit port beyond 32 bits may fail, or an "@" in the
    // authority, which ends at the path or the query.
    RequireErrorNumber(error, {6, 1001});
    if (error.number() == 1001) {
      FUZZ_CHECK(authority.find(u'@') != TextView::npos);
    } else {
      FUZZ_CHECK(url.find(u':') != Text::npos);
    }
    return;
  }

  FUZZ_CHECK((target.transport == outside::Transport::kTls) == tls);
  FUZZ_CHECK(!target.path.empty() && target.path[0] == u'/');
  FUZZ_CHECK(target.path.find(u'#') == Text::npos);
  FUZZ_CHECK(authority.find(u'@') == TextView::npos);
  // The query's "?" starts the path when no "/" came before it.
  const auto path_from = [](TextView text) {
    return text.starts_with(u'?') ? u"/" + Text(text) : Text(text);
  };
  if (bracketed) {
    const TextView host = rest.substr(0, bracket + 1);
    FUZZ_CHECK(target.host == host);
    const TextView after = rest.substr(host.size());
    const size_t slash = after.find_first_of(u"/?");
    FUZZ_CHECK(target.path ==
               (slash == TextView::npos ? Text(u"/") : path_from(after.substr(slash))));
    const TextView port_part = after.substr(0, slash);
    if (!port_part.starts_with(u':')) {
      FUZZ_CHECK(target.port == (tls ? 443 : 80));
    } else {
      TextView port_text = port_part.substr(1);
      port_text = port_text.substr(0, port_text.find(u':'));
      FUZZ_CHECK(target.port == automation::LeadingNumberToInt32(port_text));
    }
    return;
  }
  const size_t slash = authority.size() == rest.size() ? TextView::npos : authority.size();
  FUZZ_CHECK(target.path == (slash == TextView::npos ? Text(u"/") : path_from(rest.substr(slash))));
  FUZZ_CHECK(target.host.find(u'/') == Text::npos && target.host.find(u':') == Text::npos);
  FUZZ_CHECK(target.host.find(u'?') == Text::npos);
  FUZZ_CHECK(authority.starts_with(target.host));
  if (authority.size() == target.host.size()) {
    FUZZ_CHECK(target.port == (tls ? 443 : 80));
  } else {
    FUZZ_CHECK(authority[target.host.size()] == u':');
    TextView port_text = authority.substr(target.host.size() + 1);
    port_text = port_text.substr(0, port_text.find(u':'));
    FUZZ_CHECK(target.port == automation::LeadingNumberToInt32(port_text));
  }
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
