#ifndef QNAGENT_TESTS_SUPPORT_CIPHER_VECTORS_H_
#define QNAGENT_TESTS_SUPPORT_CIPHER_VECTORS_H_

// The stored-password texts every build must write and read exactly, so that
// a "config.ini" moves between Linux and Windows. They were computed with an
// independent implementation of the same algorithms.

#include <array>
#include <string>
#include <string_view>

#include "qnagent/text.h"
#include "support/hex.h"

namespace qnagent::testing {

struct CipherVector {
  const char16_t* text;
  const char16_t* key;
  const char* salt_hex;
  const char* nonce_hex;
  const char16_t* sealed;
};

inline constexpr std::array<CipherVector, 3> kCipherVectors = {{
    {u"密码 Pass-123", u"TeQuRiVa", "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b",
     u"v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG6DmF7j/J6zjHJUmsCzBnQw2u6LMTRyKDRBBdRO0N5o="},
    {u"", u"TeQuRiVa", "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b",
     u"v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaG3r3amlExgb1UiaqSeXmTCw="},
    {u"hello", u"", "00000000000000000000000000000000", "000000000000000000000000",
     u"v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAKw1AwoDWWWxpzvYLX+iuxmVy7tM7Q=="},
}};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_CIPHER_VECTORS_H_
