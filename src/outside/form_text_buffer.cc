#include "outside/form_text_buffer.h"

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
#include "qnagent/variant.h"

namespace qnagent::outside {
namespace {

using automation::RequireArgumentCount;
using automation::SameMemberName;

class FormTextBuffer final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (kind == CallKind::kPropertyPut) throw automation::MemberNotFound(name);
    if (SameMemberName(name, u"Open")) {
      RequireArgumentCount(args, 0, u"Open");
      text_.clear();
      return Variant();
    }
    if (SameMemberName(name, u"Write")) {
      RequireArgumentCount(args, 1, u"Write");
      if (const Text* piece = args[0].AsText()) {
        text_ += *piece;
      } else {
        text_ += args[0].ToText();
      }
      return Variant();
    }
    if (SameMemberName(name, u"Close")) {
      RequireArgumentCount(args, 1, u"Close");
      args[0] = Variant(std::move(text_));
      text_.clear();
      return Variant();
    }
    throw automation::MemberNotFound(name);
  }

 private:
  Text text_;
};

}  // namespace

ObjectRef NewFormTextBuffer() { return std::make_shared<FormTextBuffer>(); }

}  // namespace qnagent::outside
