// Internationalised host names through Windows' own IDNA conversion.
#include <windows.h>

#include "outside/http/http_request_target.h"
#include "outside/text/wide_text.h"

namespace qnagent::outside {

bool HostNameToAscii(TextView host, std::string& ascii, std::string& why) {
  const std::wstring wide = WideString(host);
  wchar_t converted[256];
  // The length passed leaves out the terminator, so the result has none either and `length` counts
  // only the name's characters. A result too long for the buffer returns 0 and ends as a failure.
  const int length = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), converted,
                                static_cast<int>(sizeof converted / sizeof converted[0]));
  if (length <= 0) {
    why = "Windows error " + std::to_string(GetLastError());
    return false;
  }
  ascii = ToUtf8(TextView(reinterpret_cast<const char16_t*>(converted), length));
  return true;
}

}  // namespace qnagent::outside
