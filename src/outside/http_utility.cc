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

class HttpUtility final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (kind != CallKind::kPropertyPut && automation::SameMemberName(name, u"UrlEncode")) {
      automation::RequireArgumentCount(args, 1, u"UrlEncode");
      return UrlEncode(args[0].ToText());
    }
    throw automation::MemberNotFound(name);
  }
};

}  // namespace

Text UrlEncode(TextView text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const std::string bytes = ToUtf8(text);
  Text out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c)) {
      out += static_cast<char16_t>(c);
    } else if (c == ' ') {
      out += u'+';
    } else {
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

ObjectRef NewHttpUtility() { return std::make_shared<HttpUtility>(); }

}  // namespace qnagent::outside
