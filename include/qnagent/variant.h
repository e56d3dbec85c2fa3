#ifndef QNAGENT_VARIANT_H_
#define QNAGENT_VARIANT_H_

#include <cstdint>
#include <utility>
#include <variant>

#include "qnagent/object.h"
#include "qnagent/text.h"

namespace qnagent {

// An automation variant holding one of the value kinds the component passes
// around. Conversions follow the automation rules and raise AutomationError
// 13 (type mismatch) or 6 (overflow) where those rules do.
class Variant {
 public:
  enum class Type { kEmpty, kInt16, kInt32, kBool, kDouble, kText, kObject };

  Variant() = default;
  Variant(int16_t value) : value_(value) {}
  Variant(int32_t value) : value_(value) {}
  Variant(bool value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(Text value) : value_(std::move(value)) {}
  Variant(const char16_t* value) : value_(Text(value)) {}
  Variant(ObjectRef value) : value_(std::move(value)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_empty() const { return type() == Type::kEmpty; }

  // Integers give their decimal text, booleans "True"/"False", doubles up to
  // 15 significant digits, empty gives "". An object raises error 13.
  Text ToText() const;

  // Numbers round to the nearest integer, halves to the even neighbour;
  // texts must hold a whole number ("12abc" is error 13); booleans give
  // -1/0; empty gives 0. Values outside 32 bits raise error 6.
  int32_t ToInt32() const;

  // Texts convert as "True"/"False" in any case or any number; numbers are
  // true unless zero; empty is false. Anything else raises error 13.
  bool ToBool() const;

  // The object held, or null for empty; anything else raises error 13.
  ObjectRef ToObject() const;

  // The text held, or null when the variant holds no text.
  const Text* AsText() const { return std::get_if<Text>(&value_); }
  Text* AsText() { return std::get_if<Text>(&value_); }

  // The double held, or null when the variant holds no double.
  const double* AsDouble() const { return std::get_if<double>(&value_); }

  // The text held, moved out (the variant keeps an empty text), or ToText()
  // of any other value, raising as ToText() does.
  Text TakeText() && {
    if (Text* text = std::get_if<Text>(&value_)) return std::move(*text);
    return ToText();
  }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, int16_t, int32_t, bool, double, Text, ObjectRef> value_;
};

}  // namespace qnagent

#endif  // QNAGENT_VARIANT_H_
