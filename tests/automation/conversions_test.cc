/*
 * Pins down how text becomes numbers, booleans and UTF-16 and how a Variant converts to text,
 * integers and doubles. Tables pair inputs with results, and testing::RaisedBy or ErrorNumberOf
 * catches the raised error so that its number can be compared: 6 for overflow, 13 for a type
 * mismatch. The UTF-8 tests hold the piecewise decoder to the result of FromUtf8, whose own output
 * is checked against fixed bytes.
 */
#include "automation/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "automation/utf8_decoder.h"
#include "qnagent/automation_error.h"
#include "qnagent/variant.h"
#include "support/raised_error.h"

namespace qnagent::automation {
namespace {

struct NumberCase {
  const char16_t* text;
  std::optional<int32_t> expected;  // nullopt: error 6
};

// Blanks, tabs and line feeds are skipped even between digits, and reading stops at the first
// character that cannot continue the number. An exponent without digits is dropped, so "1e-" gives
// 1. Halves go to the even neighbour: "25e-1" is 2.5 and gives 2, while "3.5" gives 4.
TEST(LeadingNumberTest, ReadsTheNumericPrefix) {
  // The range is checked after rounding: 2147483647.4 rounds down and fits, but 2147483647.5
  // rounds to 2147483648 and overflows. Hexadecimal digits fill a 32-bit pattern, so &HFFFFFFFF is
  // -1 and a 33rd bit raises error 6.
  const NumberCase cases[] = {
      {u"", 0},
      {u"abc", 0},
      {u"12abc", 12},
      {u"  42", 42},
      {u"1 2 3", 123},
      {u"1\t2\n3", 123},
      {u"\r7", 0},  // a carriage return is not a blank here
      {u"-17", -17},
      {u"+5", 5},
      {u"2.5", 2},
      {u"3.5", 4},
      {u"-2.5", -2},
      {u"0.5", 0},
      {u"1.5", 2},
      {u".5", 0},
      {u".6", 1},
      {u"1e3", 1000},
      {u"1E+2x", 100},
      {u"1e", 1},
      {u"1e-", 1},
      {u"25e-1", 2},
      {u"&H1F", 31},
      {u"&hff zz", 255},
      {u"&O17", 15},
      {u"&O9", 0},
      {u"&HFFFFFFFF", -1},
      {u"&H7FFFFFFF", 2147483647},
      {u"&Hx", 0},
      {u"8", 8},
      {u"0443", 443},
      {u"65535", 65535},
      {u"999999999", 999999999},
      {u"1000000000", 1000000000},
      {u"2147483647", 2147483647},
      {u"-2147483648", -2147483648},
      {u"2147483647.4", 2147483647},
      {u"2147483647.5", std::nullopt},
      {u"2147483648", std::nullopt},
      {u"-2147483649", std::nullopt},
      {u"1e400", std::nullopt},
      {u"&H100000000", std::nullopt},
      {u"1e-400", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    if (c.expected) {
      EXPECT_EQ(LeadingNumberToInt32(c.text), *c.expected);
    } else {
      const auto e = testing::RaisedBy([&] { LeadingNumberToInt32(c.text); });
      // An ASSERT, because the lines below dereference `e`; a failure here ends the test and
      // leaves the later rows unchecked.
      ASSERT_TRUE(e) << "no overflow";
      EXPECT_EQ(e->number(), 6);
      EXPECT_EQ(e->description(), u"Overflow");
      EXPECT_EQ(e->source(), u"QNAGENT");
    }
  }
}

TEST(TextToBoolTest, AcceptsBooleanWordsAndNumbers) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"True", true},   {u"TRUE", true}, {u"true", true}, {u"False", false},
      {u"fAlSe", false}, {u"1", true},    {u"0", false},   {u"-1", true},
      {u"0.0", false},   {u" 2 ", true},  {u"&H0", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_EQ(TextToBool(text), expected);
  }
}

// Unlike the prefix reading, the whole text must convert: "1x" and "" are errors here. Blanks are
// accepted around a number (" 2 ") but not after a word ("True ").
TEST(TextToBoolTest, RejectsEverythingElseWithTypeMismatch) {
  for (const char16_t* text : {u"", u"yes", u"no", u"True ", u"1x", u"T", u" "}) {
    SCOPED_TRACE(ToUtf8(text));
    const auto e = testing::RaisedBy([&] { TextToBool(text); });
    ASSERT_TRUE(e) << "converted";
    EXPECT_EQ(e->number(), 13);
    EXPECT_EQ(e->description(), u"Type mismatch");
    // The error number sits in the low 16 bits: 0x000D is 13.
    EXPECT_EQ(e->hresult(), 0x800A000Du);
  }
}

TEST(VariantTest, ConvertsToTextByTheAutomationRules) {
  EXPECT_EQ(Variant().ToText(), u"");
  EXPECT_EQ(Variant(static_cast<int16_t>(3)).ToText(), u"3");
  EXPECT_EQ(Variant(static_cast<int32_t>(-40000)).ToText(), u"-40000");
  EXPECT_EQ(Variant(true).ToText(), u"True");
  EXPECT_EQ(Variant(2.5).ToText(), u"2.5");
  // The sum is 0.30000000000000004 as a double; 15 significant digits turn it into 0.3.
  EXPECT_EQ(Variant(0.1 + 0.2).ToText(), u"0.3");
  EXPECT_EQ(Variant(u"x").ToText(), u"x");
  EXPECT_THROW(Variant(ObjectRef()).ToText(), AutomationError);
}

TEST(VariantTest, ConvertsToInt32RoundingHalvesToEven) {
  EXPECT_EQ(Variant(2.5).ToInt32(), 2);
  EXPECT_EQ(Variant(3.5).ToInt32(), 4);
  EXPECT_EQ(Variant(u" 12 ").ToInt32(), 12);
  EXPECT_EQ(Variant(true).ToInt32(), -1);
  // Text in a Variant must be a number as a whole, so this raises 13 where LeadingNumberToInt32
  // would return 12.
  EXPECT_EQ(testing::ErrorNumberOf([] { Variant(u"12abc").ToInt32(); }), 13);
  EXPECT_EQ(testing::ErrorNumberOf([] { Variant(3e9).ToInt32(); }), 6);
}

TEST(VariantTest, GivesItsDoubleExactlyAndItsTextByMove) {
  const double third = 1.0 / 3.0;  // more digits than its 15-digit text holds
  ASSERT_NE(Variant(third).AsDouble(), nullptr);
  EXPECT_EQ(*Variant(third).AsDouble(), third);
  // AsDouble converts nothing: text and integers give null even when they have a numeric value.
  EXPECT_EQ(Variant(u"1.5").AsDouble(), nullptr);
  EXPECT_EQ(Variant(static_cast<int32_t>(2)).AsDouble(), nullptr);

  Variant text(Text(1000, u'x'));
  EXPECT_EQ(std::move(text).TakeText(), Text(1000, u'x'));
  EXPECT_EQ(*text.AsText(), u"");  // NOLINT(bugprone-use-after-move): the text was moved out
  // A value that is not text is converted as ToText does it, including the error for an object.
  EXPECT_EQ(Variant(true).TakeText(), u"True");
  EXPECT_THROW(Variant(ObjectRef()).TakeText(), AutomationError);
}

// Replies are decoded as they arrive; however the bytes are cut into pieces,
// the text is the one the whole would give.
TEST(TextTest, Utf8DecodedInPiecesEqualsTheWhole) {
  // Whole characters of one to four bytes, then bytes that are never valid (FF, C0), an encoded
  // surrogate (ED A0 80) and a start past U+10FFFF (F4 90). Drawing them singly yields both sound
  // and broken sequences.
  constexpr unsigned char kBytes[] = {'a',  '"',  0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F,
                                      0x98, 0x80, 0xFF, 0xC0, 0xED, 0xA0, 0x80, 0xF4, 0x90};
  // The fixed seed repeats the same inputs on every run, so a reported round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, '\0');
    for (char& b : bytes) b = static_cast<char>(kBytes[random() % std::size(kBytes)]);
    automation::Utf8Decoder decoder;
    if (round % 2) decoder.Reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
      // Pieces hold 0 to 4 bytes, so a character may be split anywhere and empty appends occur
      // too.
      const size_t piece = std::min<size_t>(random() % 5, bytes.size() - at);
      decoder.Append(std::string_view(bytes).substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(std::move(decoder).Finish(), FromUtf8(bytes)) << round;
  }
}

TEST(TextTest, Utf8RoundTripsAndReplacesInvalidBytes) {
  const Text mixed = u"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(FromUtf8(ToUtf8(mixed)), mixed);
  EXPECT_EQ(ToUtf8(mixed), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            u"a\uFFFDb");
  // The start of a valid sequence is replaced as one unit, whereas in the next two cases each byte
  // gets its own U+FFFD.
  EXPECT_EQ(FromUtf8("\xE4\xB8"), u"\uFFFD");                  // truncated sequence
  EXPECT_EQ(FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong form
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(ToUtf8(Text(1, u'\xD800')), "\xEF\xBF\xBD");       // lone surrogate
}

}  // namespace
}  // namespace qnagent::automation
