// URL splitting for PostData. The splitter is checked against the rules
// restated another way: what it must give back can be read off the URL
// without splitting anything at "://".
#include "automation/conversions.h"
#include "fuzz_support.h"
#include "web/post_data.h"

namespace qnagent::fuzz {
namespace {

void Check(const Text& url) {
  web::PostTarget target;
  try {
    target = web::SplitPostUrl(url);
  } catch (const AutomationError& error) {
    // Only an explicit port beyond 32 bits may fail.
    RequireErrorNumber(error, {6});
    FUZZ_CHECK(url.find(u':') != Text::npos);
    return;
  }
  const Text lower = AsciiLower(url);
  // The first piece before "://" can only be a scheme of its own when the
  // URL starts with it, as neither scheme holds ":".
  const bool tls = lower.starts_with(u"https://");
  const size_t skipped = tls ? 8 : lower.starts_with(u"http://") ? 7 : 0;
  const TextView rest = TextView(url).substr(skipped);
  const size_t slash = rest.find(u'/');
  const TextView authority = rest.substr(0, slash);

  FUZZ_CHECK((target.transport == outside::Transport::kTls) == tls);
  FUZZ_CHECK(!target.path.empty() && target.path[0] == u'/');
  FUZZ_CHECK(target.path == (slash == TextView::npos ? Text(u"/") : Text(rest.substr(slash))));
  FUZZ_CHECK(target.host.find(u'/') == Text::npos && target.host.find(u':') == Text::npos);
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
