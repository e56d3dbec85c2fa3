// The login's reading of its final page, searched in the page's bytes,
// against the page decoded whole and searched as before (the reference kept
// in tests/support). The input's first byte picks the charset; each later
// byte picks a piece of markup, text or broken character for the page, so
// that names, attributes and the characters around them meet often.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qnagent/login_result_fields.h"
#include "support/reply_page_reference.h"
#include "web/reply_page.h"

namespace qnagent::fuzz {
namespace {

constexpr std::array<std::string_view, 8> kCharsets = {"utf-8",   "",    "gbk",      "gb2312",
                                                       "gb18030", "GBK", "utf-16le", "iso-8859-1"};

constexpr std::array<std::string_view, 48> kPieces = {
    "\"iv\"", "\"IV\"", "\"ssoToken\"", "\"SSOTOKEN\"", "\"SAMLResponse\"", "\"checkTime\"",
    "\"cipherCode\"", "\"xiv\"", "\"ivx\"", "iv", "\"", "\"\"", "VALUE=\"", "value=\"", "VaLuE=\"",
    "ALUE=\"", "=\"", "=", " ", "<input name=", ">", "Error report", "error Report", "Error",
    " report",
    // UTF-8: Chinese, a four-byte character, broken and cut sequences
    "\xe4\xb8\xad", "\xe6\x96\x87", "\xf0\x9f\x98\x80", "\xe4\xb8", "\xc3", "\xbf", "\xef\xbb\xbf",
    // GBK and GB18030: characters, lone leads, four-byte forms and their parts
    "\xd6\xd0", "\xce\xc4", "\x81", "\xfe", "\x80", "\xff", "\x81\x30", "\x81\x30\x81",
    "\x81\x30\x81\x30", "\x95\x32\x82\x36", "\x90\x30\x81\x30", "0", "9", "V", "E", "a"};

void Check(std::string_view input) {
  if (input.empty()) return;
  const std::string charset(kCharsets[static_cast<unsigned char>(input[0]) % kCharsets.size()]);
  std::string bytes;
  for (const char c : input.substr(1)) {
    bytes += kPieces[static_cast<unsigned char>(c) % kPieces.size()];
  }
  const std::optional<Text> decoded = reference::DecodedReply(bytes, charset);
  FUZZ_CHECK(decoded.has_value());
  web::ReplyPage page(reference::Received(bytes, charset));
  FUZZ_CHECK(page.ContainsExactly("Error report") ==
             reference::ContainsExactly(*decoded, u"Error report"));
  page.FindInputValues(kLoginResultFields);
  for (size_t i = 0; i < kLoginResultFields.size(); ++i) {
    const std::optional<Text> value = ValueUnlessError(5, [&] { return page.InputValue(i); });
    FUZZ_CHECK(value == reference::ValueOrError(*decoded, Text(kLoginResultFields[i])));
  }
  FUZZ_CHECK(page.WholeText() == *decoded);
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::AsBytes(data, size));
  return 0;
}
