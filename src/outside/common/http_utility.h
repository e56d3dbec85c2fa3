#ifndef QNAGENT_OUTSIDE_COMMON_HTTP_UTILITY_H_
#define QNAGENT_OUTSIDE_COMMON_HTTP_UTILITY_H_

#include "qnagent/object.h"

namespace qnagent::outside {

inline constexpr char16_t kHttpUtilityProgId[] = u"ZTBusUtils.HttpRequest";

// application/x-www-form-urlencoded escaping of the text's UTF-8 bytes:
// letters, digits and "*-._" stay, a space becomes "+", every other byte
// becomes "%XX" (upper-case hexadecimal).
Text UrlEncode(TextView text);
// The same escaping of `text`, appended to `out`.
void AppendUrlEncoded(TextView text, Text& out);
// The length of UrlEncode(text), without making it.
size_t UrlEncodedSize(TextView text);

// The built-in HTTP utility component, late-bound: "UrlEncode"(text).
ObjectRef NewHttpUtility();

// "UrlEncode" as a caller uses it: the built-in component is called
// directly, any other object late-bound with its argument by reference.
// Raises whatever the component raises.
class UrlEncoderCalls {
 public:
  explicit UrlEncoderCalls(Object& encoder);

  // "UrlEncode"(text); `text` may be changed by a late-bound component.
  Variant UrlEncode(Variant& text);
  // Whether the component is the built-in one, whose escaping is UrlEncode.
  bool IsBuiltIn() const { return built_in_ != nullptr; }

 private:
  class BuiltIn;
  friend ObjectRef NewHttpUtility();
  Object& encoder_;
  const BuiltIn* built_in_;  // the same object when it is the built-in component
};

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_HTTP_UTILITY_H_
