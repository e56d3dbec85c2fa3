#include "outside/http_utility.h"

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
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
    // A property put falls through and is answered like an unknown member.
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

Text UrlEncode(TextView text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // Each unit takes at most nine characters (three UTF-8 bytes, escaped);
  // sized for the ASCII case, the text grows only for other characters.
  Text out;
  out.reserve(text.size() * 3);
  const auto escape = [&](unsigned char c) {
    out += u'%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A run of characters that stay as they are goes over in one piece.
    size_t kept = i;
    while (kept < text.size() && text[kept] < 0x80 &&
           KeptAsIs(static_cast<unsigned char>(text[kept]))) {
      ++kept;
    }
    if (kept > i) {
      out.append(text.data() + i, kept - i);
      i = kept - 1;
      continue;
    }
    // An ASCII unit here is one the run above did not keep.
    const char16_t unit = text[i];
    if (unit < 0x80) {
      if (unit == u' ') {
        out += u'+';
      } else {
        escape(static_cast<unsigned char>(unit));
      }
      continue;
    }
    // The UTF-8 bytes of one character (a surrogate pair is one), escaped.
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const size_t units = pair ? 2 : 1;
    for (const char byte : ToUtf8(text.substr(i, units))) escape(static_cast<unsigned char>(byte));
    i += units - 1;
  }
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
