#include "outside/common/form_text_buffer.h"

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
#include "qnagent/variant.h"

namespace qnagent::outside {

using automation::RequireArgumentCount;
using automation::SameMemberName;

class TextBufferCalls::BuiltIn final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (kind == CallKind::kPropertyPut) throw automation::MemberNotFound(name);
    if (SameMemberName(name, u"Open")) {
      RequireArgumentCount(args, 0, u"Open");
      Open();
      return Variant();
    }
    if (SameMemberName(name, u"Write")) {
      RequireArgumentCount(args, 1, u"Write");
      Write(args[0]);
      return Variant();
    }
    if (SameMemberName(name, u"Close")) {
      RequireArgumentCount(args, 1, u"Close");
      args[0] = Variant(Close());
      return Variant();
    }
    throw automation::MemberNotFound(name);
  }

  // Room for a login form's body at once, instead of growing through five
  // or six sizes on the way there: 1 KiB, a size the allocator hands out
  // from its per-thread cache. A larger body grows from there.
  void Open() {
    text_.clear();
    text_.reserve(kFirstRoom);
  }

  void Write(const Variant& piece) {
    if (const Text* text = piece.AsText()) {
      text_ += *text;
    } else {
      text_ += piece.ToText();
    }
  }

  Text& Written() { return text_; }

  Text Close() {
    Text written = std::move(text_);
    text_.clear();
    return written;
  }

 private:
  static constexpr size_t kFirstRoom = 1024 / sizeof(char16_t);
  Text text_;
};

ObjectRef NewFormTextBuffer() { return std::make_shared<TextBufferCalls::BuiltIn>(); }

TextBufferCalls::TextBufferCalls(Object& buffer)
    : buffer_(buffer), built_in_(dynamic_cast<BuiltIn*>(&buffer)) {}

void TextBufferCalls::Open() {
  if (built_in_) return built_in_->Open();
  automation::CallByReference(buffer_, u"Open", {});
}

void TextBufferCalls::Write(Variant& piece) {
  if (built_in_) return built_in_->Write(piece);
  automation::CallByReference(buffer_, u"Write", std::span<Variant>(&piece, 1));
}

Text TextBufferCalls::Close() {
  if (built_in_) return built_in_->Close();
  Variant out[1];
  automation::CallByReference(buffer_, u"Close", out);
  return std::move(out[0]).TakeText();
}

Text* TextBufferCalls::WrittenText() { return built_in_ ? &built_in_->Written() : nullptr; }

}  // namespace qnagent::outside
