// UrlEncode: the output uses only the form-value alphabet and decodes back to
// exactly the UTF-8 of the input.
#include <string>

#include "fuzz_support.h"
#include "outside/common/http_utility.h"

namespace qnagent::fuzz {
namespace {

void Check(const Text& text) {
  const Text encoded = outside::UrlEncode(text);
  const std::string utf8 = ToUtf8(text);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char16_t c = encoded[i];
    if (c == u'+') {
      decoded += ' ';
    } else if (c == u'%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      const int high = UpperHexValue(encoded[i + 1]);
      const int low = UpperHexValue(encoded[i + 2]);
      FUZZ_CHECK(high >= 0 && low >= 0);
      const char byte = static_cast<char>(high << 4 | low);
      // A byte that could have stayed as it is must not be escaped.
      FUZZ_CHECK(!IsFormUnreserved(static_cast<unsigned char>(byte)) && byte != ' ');
      decoded += byte;
      i += 2;
    } else {
      FUZZ_CHECK(IsFormUnreserved(c));
      decoded += static_cast<char>(c);
    }
  }
  FUZZ_CHECK(decoded == utf8);
}

}  // namespace
}  // namespace qnagent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnagent::fuzz::Check(qnagent::fuzz::FuzzText(qnagent::fuzz::AsBytes(data, size)));
  return 0;
}
