// Inputs found by fuzzing the conversions (fuzz/leading_number_fuzz.cc,
// fuzz/text_to_bool_fuzz.cc), kept as regular tests.
#include <gtest/gtest.h>

#include "automation/conversions.h"
#include "qnagent/automation_error.h"
#include "support/raised_error.h"

namespace qnagent::automation {
namespace {

using testing::ErrorNumberOf;

// A hexadecimal or octal number past 32 bits is a number all the same: the
// whole-number reading accepts it and the 32-bit conversions overflow, just
// as a decimal one past 32 bits does. It used to raise error 6 from deep in
// the scan, so TextToBool failed with overflow instead of converting.
TEST(ConversionsRegressionTest, HexadecimalBeyond32BitsIsALargeNumber) {
  const Text long_hex = u"&H04444444444444444444444444444444444444";
  double value = 0;
  EXPECT_TRUE(ParseWholeNumber(long_hex, value));
  EXPECT_GT(value, 4294967295.0);
  EXPECT_TRUE(ParseWholeNumber(u"&O40000000000", value));
  EXPECT_EQ(value, 4294967296.0);

  for (const char16_t* text : {u"&H100000000", u"&O40000000000", u"99999999999", u"1e400"}) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_TRUE(TextToBool(text));
    EXPECT_EQ(ErrorNumberOf([&] { LeadingNumberToInt32(text); }), 6);
  }
  EXPECT_EQ(ErrorNumberOf([&] { LeadingNumberToInt32(long_hex); }), 6);
  // Up to 32 bits the digits stay a bit pattern.
  EXPECT_EQ(LeadingNumberToInt32(u"&HFFFFFFFF"), -1);
  EXPECT_EQ(LeadingNumberToInt32(u"&O37777777777"), -1);
}

// Many digits can outweigh a negative exponent: such a number is too large,
// not too small. It used to read as 0 because its text holds "e-".
TEST(ConversionsRegressionTest, ManyDigitsBeforeANegativeExponentOverflow) {
  const Text many_digits = Text(330, u'1') + u"e-11";
  EXPECT_EQ(ErrorNumberOf([&] { LeadingNumberToInt32(u" 1 12\t3\n" + many_digits + u".12e2"); }),
            6);
  EXPECT_EQ(ErrorNumberOf([&] { LeadingNumberToInt32(u"-" + many_digits); }), 6);
  double value = 0;
  EXPECT_TRUE(ParseWholeNumber(many_digits, value));
  EXPECT_TRUE(TextToBool(many_digits));
  // Tiny numbers stay zero, however their digits are written.
  for (const Text& tiny : {Text(u"1e-400"), u"0." + Text(400, u'0') + u"5",
                           Text(330, u'1') + u"e-700", Text(u"0.0e-99999999999999999999")}) {
    SCOPED_TRACE(ToUtf8(tiny));
    EXPECT_EQ(LeadingNumberToInt32(tiny), 0);
  }
}

}  // namespace
}  // namespace qnagent::automation
