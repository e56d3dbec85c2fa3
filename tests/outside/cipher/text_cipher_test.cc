#include "outside/cipher/text_cipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/text_cipher_format.h"
#include "support/cipher_vectors.h"
#include "support/hex.h"
#include "support/raised_error.h"

namespace qnagent::outside {
namespace {

using testing::ToHex;

class TextCipherTest : public ::testing::Test {
 protected:
  // Raises unless `sealed` is refused under `key` with the cipher's error,
  // whose description must give away neither the key nor the stored text.
  void ExpectRefused(Text sealed, Text key) {
    Text plain;
    const auto error = testing::RaisedBy([&] { plain = cipher_->Decrypt(sealed, key); });
    ASSERT_TRUE(error) << "deciphered to " << ToUtf8(plain);
    EXPECT_EQ(error->number(), static_cast<int32_t>(CipherFailure::kCannotDecipher));
    EXPECT_EQ(error->source(), kTextCipherSource);
    EXPECT_TRUE(error->description().starts_with(u"the stored text cannot be deciphered"))
        << error->what();
    if (!key.empty()) {
      EXPECT_EQ(error->description().find(key), Text::npos);
    }
    EXPECT_EQ(error->description().find(u"v1:"), Text::npos);
  }

  std::shared_ptr<TextCipher> cipher_ = NewTextCipher();
  Text key_ = u"TeQuRiVa";
};

TEST_F(TextCipherTest, RoundTripsAndLeavesArgumentsUnchanged) {
  for (const Text& original :
       {Text(u"Passw0rd!"), Text(u"密码：中文 🙂"), Text(), Text(300, u'x')}) {
    SCOPED_TRACE(ToUtf8(original));
    Text text = original;
    Text key = key_;
    Text sealed = cipher_->Encrypt(text, key);
    EXPECT_EQ(text, original);
    EXPECT_EQ(key, key_);
    ASSERT_TRUE(sealed.starts_with(u"v1:"));
    // One line of printable ASCII without the text in it.
    for (const char16_t c : sealed) ASSERT_TRUE(c > u' ' && c < 0x7F) << ToUtf8(sealed);
    if (!original.empty()) {
      EXPECT_EQ(sealed.find(original), Text::npos);
    }
    const Text copy = sealed;
    EXPECT_EQ(cipher_->Decrypt(sealed, key), original);
    EXPECT_EQ(sealed, copy);
    EXPECT_EQ(key, key_);
  }
}

TEST_F(TextCipherTest, EveryCallGivesAnotherText) {
  Text text = u"same";
  const Text first = cipher_->Encrypt(text, key_);
  const Text second = cipher_->Encrypt(text, key_);
  EXPECT_NE(first, second);
  // Salt and nonce both differ, not only one of them.
  // (Characters 3-23 carry salt bits only, 25-39 nonce bits only.)
  EXPECT_NE(first.substr(3, 21), second.substr(3, 21));
  EXPECT_NE(first.substr(25, 15), second.substr(25, 15));
}

TEST_F(TextCipherTest, RefusesAlteredCutForeignOrWronglyKeyedText) {
  Text text = u"secret-password";
  const Text sealed = cipher_->Encrypt(text, key_);
  const auto changed_at = [&](size_t position) {
    Text altered = sealed;
    altered[position] = altered[position] == u'A' ? u'B' : u'A';
    return altered;
  };
  struct Case {
    const char* name;
    Text sealed;
  };
  const Case cases[] = {
      {"salt changed", changed_at(5)},
      {"nonce changed", changed_at(30)},
      {"ciphertext changed", changed_at(40)},
      {"tag changed", changed_at(sealed.size() - 3)},
      {"cut by four characters", sealed.substr(0, sealed.size() - 4)},
      {"cut to the salt and nonce", sealed.substr(0, 3 + 40)},
      {"cut mid-group", sealed.substr(0, sealed.size() - 1)},
      {"other prefix", u"v2:" + sealed.substr(3)},
      {"no prefix", sealed.substr(3)},
      {"blank added", sealed + u" "},
      {"not base64", u"v1:!!!!" + sealed.substr(7)},
      {"plain text", u"secret-password"},
      {"empty", u""},
      {"prefix alone", u"v1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.sealed, key_);
  }
  ExpectRefused(sealed, u"TeQuRiVb");
  ExpectRefused(sealed, u"");
}

TEST_F(TextCipherTest, RefusesNonCanonicalBase64) {
  // "AB==" and "AA==" spell the same byte; only the one with zero spare bits
  // is accepted, so a stored text cannot be altered without notice.
  // 46 bytes leave one byte for the last group: two digits, four spare bits.
  const Text sealed =
      SealWith(u"xy", key_, std::string(kSaltSize, '\0'), std::string(kNonceSize, '\0'));
  ASSERT_TRUE(sealed.ends_with(u"=="));
  Text altered = sealed;
  ++altered[altered.size() - 3];  // A, Q, g or w becomes B, R, h or x
  ExpectRefused(altered, key_);
}

// Every build must write and read exactly these texts.
TEST_F(TextCipherTest, MatchesFixedVectors) {
  for (const testing::CipherVector& c : testing::kCipherVectors) {
    SCOPED_TRACE(ToUtf8(c.sealed));
    EXPECT_EQ(SealWith(c.text, c.key, testing::FromHex(c.salt_hex), testing::FromHex(c.nonce_hex)),
              c.sealed);
    Text sealed = c.sealed;
    Text key = c.key;
    EXPECT_EQ(cipher_->Decrypt(sealed, key), c.text);
  }
}

// Published known answers for the backend's primitives (PBKDF2-HMAC-SHA256
// and the AES-256-GCM cases with an all-zero key and nonce).
TEST(CipherPrimitivesTest, MatchKnownAnswers) {
  EXPECT_EQ(ToHex(DeriveKey("password", "salt", 1)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(ToHex(DeriveKey("password", "salt", 4096)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  const std::string zero_key(32, '\0');
  const std::string zero_nonce(12, '\0');
  EXPECT_EQ(ToHex(SealAesGcm(zero_key, zero_nonce, "")), "530f8afbc74536b9a963b4f1c4cb738b");
  const std::string sealed = SealAesGcm(zero_key, zero_nonce, std::string(16, '\0'));
  EXPECT_EQ(ToHex(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  std::string plain = "stale";
  ASSERT_TRUE(OpenAesGcm(zero_key, zero_nonce, sealed, plain));
  EXPECT_EQ(plain, std::string(16, '\0'));
  std::string altered = sealed;
  altered[0] ^= 1;
  EXPECT_FALSE(OpenAesGcm(zero_key, zero_nonce, altered, plain));
  EXPECT_FALSE(OpenAesGcm(zero_key, zero_nonce, sealed.substr(0, 15), plain));
}

TEST(CipherPrimitivesTest, RandomBytesAreFreshEachCall) {
  const std::string first = RandomBytes(16);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_NE(first, RandomBytes(16));
  EXPECT_EQ(RandomBytes(0), "");
}

}  // namespace
}  // namespace qnagent::outside
