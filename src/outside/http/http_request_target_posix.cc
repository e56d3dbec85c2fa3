// Internationalised host names through libidn2, with the flags libcurl uses:
// UTS #46 non-transitional processing, transitional where that refuses.
#include <idn2.h>

#include "outside/http/http_request_target.h"

namespace qnagent::outside {

bool HostNameToAscii(TextView host, std::string& ascii, std::string& why) {
  const std::string utf8 = ToUtf8(host);
  char* converted = nullptr;
  int rc = idn2_to_ascii_8z(utf8.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    rc = idn2_to_ascii_8z(utf8.c_str(), &converted, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK) {
    why = idn2_strerror(rc);
    return false;
  }
  ascii = converted;
  idn2_free(converted);
  return true;
}

}  // namespace qnagent::outside
