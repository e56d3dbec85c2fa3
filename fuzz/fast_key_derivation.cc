// For the text cipher fuzz target only: the cipher's copy built for it calls
// this in place of PKCS5_PBKDF2_HMAC (see CMakeLists.txt), so every call
// derives its key in one round. Everything else is the real OpenSSL call.
#include <openssl/evp.h>

extern "C" int qnagent_fuzz_pbkdf2(const char* pass, int passlen, const unsigned char* salt,
                                   int saltlen, int /*iter*/, const EVP_MD* digest, int keylen,
                                   unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, 1, digest, keylen, out);
}
