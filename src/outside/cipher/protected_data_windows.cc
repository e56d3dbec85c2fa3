// Windows data protection (DPAPI) for the current user.
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <climits>
#include <string>

#include "outside/cipher/protected_data.h"
#include "outside/cipher/text_cipher_format.h"

namespace qnagent::outside {
namespace {

DATA_BLOB Blob(std::string_view bytes) {
  if (bytes.size() > INT_MAX / 2) throw CipherPlatformError("input too large");
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Takes the bytes out of a blob the system allocated, wiping and freeing it.
std::string Taken(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

std::string ProtectData(std::string_view plain, std::string_view entropy) {
  DATA_BLOB in = Blob(plain);
  DATA_BLOB extra = Blob(entropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw CipherPlatformError("CryptProtectData (error " + std::to_string(GetLastError()) + ")");
  }
  return Taken(out);
}

bool UnprotectData(std::string_view blob, std::string_view entropy, std::string& plain) {
  DATA_BLOB in = Blob(blob);
  DATA_BLOB extra = Blob(entropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  plain = Taken(out);
  return true;
}

}  // namespace qnagent::outside
