#include "outside/common/http_utility.h"

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
#include "automation/utf8_encoder.h"
#include "qnagent/variant.h"

namespace qnagent::outside {
namespace {

bool KeptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

class UrlEncoderCalls::BuiltIn final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (kind != CallKind::kPropertyPut && automation::SameMemberName(name, u"UrlEncode")) {
      automation::RequireArgumentCount(args, 1, u"UrlEncode");
      return Encode(args[0]);
    }
    throw automation::MemberNotFound(name);
  }

  static Text Encode(const Variant& text) {
    if (const Text* value = text.AsText()) return outside::UrlEncode(*value);
    return outside::UrlEncode(text.ToText());
  }
};

void AppendUrlEncoded(TextView text, Text& out) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < text.size();) {
    // A run of characters that stay as they are goes over in one piece.
    size_t kept = i;
    while (kept < text.size() && text[kept] < 0x80 &&
           KeptAsIs(static_cast<unsigned char>(text[kept]))) {
      ++kept;
    }
    if (kept > i) {
      out.append(text.data() + i, kept - i);
      i = kept;
      continue;
    }
    if (text[i] == u' ') {
      out += u'+';
      ++i;
      continue;
    }
    // Any other character: its UTF-8 bytes, each escaped.
    unsigned char bytes[4];
    const size_t count = automation::EncodeUtf8Character(text, i, bytes);
    for (size_t b = 0; b < count; ++b) {
      const char16_t escaped[3] = {u'%', kHex[bytes[b] >> 4], kHex[bytes[b] & 0xF]};
      out.append(escaped, 3);
    }
  }
}

size_t UrlEncodedSize(TextView text) {
  size_t size = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      size += KeptAsIs(static_cast<unsigned char>(c)) || c == u' ' ? 1 : 3;
    } else if (c < 0x800) {
      size += 6;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      size += 12;  // a pair: one character of four bytes
      ++i;
    } else {
      size += 9;  // three bytes, U+FFFD's for an unpaired surrogate
    }
  }
  return size;
}

Text UrlEncode(TextView text) {
  // Sized for the ASCII case; the text grows only for other characters.
  Text out;
  out.reserve(text.size() * 3);
  AppendUrlEncoded(text, out);
  return out;
}

ObjectRef NewHttpUtility() { return std::make_shared<UrlEncoderCalls::BuiltIn>(); }

UrlEncoderCalls::UrlEncoderCalls(Object& encoder)
    : encoder_(encoder), built_in_(dynamic_cast<const BuiltIn*>(&encoder)) {}

Variant UrlEncoderCalls::UrlEncode(Variant& text) {
  if (built_in_) return Variant(BuiltIn::Encode(text));
  return automation::CallByReference(encoder_, u"UrlEncode", std::span<Variant>(&text, 1));
}

}  // namespace qnagent::outside
