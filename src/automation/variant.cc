/*
 * Converts the tagged value held by a Variant to text, a 32-bit integer, a boolean or an object
 * reference. The three scalar conversions each switch on type() and read the matching alternative
 * with std::get, so type() must agree with what value_ holds. An empty value converts to the
 * neutral result of the target, while an object has no scalar form and ends in TypeMismatch.
 */
#include "qnagent/variant.h"

#include <cstdio>
#include <string>

#include "automation/conversions.h"
#include "automation/standard_errors.h"

namespace qnagent {
namespace {

// Widens char by char, which is right only for ASCII; the callers here pass nothing but formatted
// numbers.
Text AsciiToText(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

// Keeps 15 significant digits, so 0.1 + 0.2 gives "0.3", and 1e20 gives "1E+20". The longest
// result, with sign, point and a three-digit exponent, stays well within 40 bytes.
Text DoubleToText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return AsciiToText(buffer);
}

}  // namespace

Text Variant::ToText() const {
  switch (type()) {
    case Type::kEmpty:
      return Text();
    case Type::kInt16:
      return AsciiToText(std::to_string(std::get<int16_t>(value_)));
    case Type::kInt32:
      return AsciiToText(std::to_string(std::get<int32_t>(value_)));
    case Type::kBool:
      return std::get<bool>(value_) ? u"True" : u"False";
    case Type::kDouble:
      return DoubleToText(std::get<double>(value_));
    case Type::kText:
      return std::get<Text>(value_);
    case Type::kObject:
      break;
  }
  throw automation::TypeMismatch();
}

int32_t Variant::ToInt32() const {
  switch (type()) {
    case Type::kEmpty:
      return 0;
    case Type::kInt16:
      return std::get<int16_t>(value_);
    case Type::kInt32:
      return std::get<int32_t>(value_);
    case Type::kBool:
      // True is -1, not 1, so code that compares the result with 1 would miss it.
      return std::get<bool>(value_) ? -1 : 0;
    case Type::kDouble:
      return automation::RoundToInt32(std::get<double>(value_));
    case Type::kText: {
      double number = 0;
      if (!automation::ParseWholeNumber(std::get<Text>(value_), number)) {
        throw automation::TypeMismatch();
      }
      // Text goes through a double so that it gets the same rounding and range handling as a
      // kDouble value.
      return automation::RoundToInt32(number);
    }
    case Type::kObject:
      break;
  }
  throw automation::TypeMismatch();
}

bool Variant::ToBool() const {
  switch (type()) {
    case Type::kEmpty:
      return false;
    case Type::kInt16:
      return std::get<int16_t>(value_) != 0;
    case Type::kInt32:
      return std::get<int32_t>(value_) != 0;
    case Type::kBool:
      return std::get<bool>(value_);
    case Type::kDouble:
      // Compared unrounded: 0.25 is true, and so is NaN.
      return std::get<double>(value_) != 0;
    case Type::kText:
      return automation::TextToBool(std::get<Text>(value_));
    case Type::kObject:
      break;
  }
  throw automation::TypeMismatch();
}

// Nothing is converted here: empty gives null, which callers must expect, and a scalar raises
// TypeMismatch.
ObjectRef Variant::ToObject() const {
  if (type() == Type::kEmpty) return nullptr;
  if (type() != Type::kObject) throw automation::TypeMismatch();
  return std::get<ObjectRef>(value_);
}

}  // namespace qnagent
