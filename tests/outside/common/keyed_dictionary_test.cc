// The built-in keyed dictionary: what EncodeForm and loginIDP rely on
// (replacing keeps one entry, "Name" enumerates every key once), and that an
// item read right after "Name" still sees every change made in between.

#include "outside/common/keyed_dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qnagent/automation_error.h"
#include "qnagent/variant.h"
#include "support/raised_error.h"

namespace qnagent::outside {
namespace {

void Remove(Object& dictionary, const Text& key) {
  Variant args[] = {Variant(key)};
  dictionary.Invoke(u"Remove", CallKind::kMethod, args);
}

ObjectRef AbcDictionary() {
  ObjectRef dictionary = NewKeyedDictionary();
  PutItem(*dictionary, u"a", Text(u"1"));
  PutItem(*dictionary, u"b", Text(u"2"));
  PutItem(*dictionary, u"c", Text(u"3"));
  return dictionary;
}

TEST(KeyedDictionaryTest, ReplacingAValueKeepsOneEntryInItsPlace) {
  const ObjectRef dictionary = AbcDictionary();
  PutItem(*dictionary, u"a", static_cast<int16_t>(7));
  EXPECT_EQ(ItemCount(*dictionary), 3);
  EXPECT_EQ(NameAt(*dictionary, 1), u"a");
  EXPECT_EQ(GetItem(*dictionary, u"a").ToText(), u"7");
  EXPECT_TRUE(GetItem(*dictionary, u"missing").is_empty());
  const auto e = testing::RaisedBy([&] { NameAt(*dictionary, 4); });
  ASSERT_TRUE(e) << "Name(4) of three entries succeeded";
  EXPECT_EQ(e->number(), 9);
}

// Each case names an entry, changes the dictionary, then reads an item: the
// read must see the change, whichever entry was named last.
struct ChangeAfterName {
  const char* what;
  int32_t named;
  std::function<void(Object&)> change;
  Text key;
  Text expected;  // empty: no such key
};

TEST(KeyedDictionaryTest, WipingAnItemEmptiesOnlyItsText) {
  struct Case {
    const char16_t* key;
    std::vector<Text> after;  // the items of "a" to "d" once wiped
  };
  const Case cases[] = {
      {u"b", {u"short", u"", u"3", u"a value longer than a short text holds"}},
      {u"d", {u"short", u"a longer secret value, on the heap", u"3", u""}},
      {u"a",
       {u"", u"a longer secret value, on the heap", u"3",
        u"a value longer than a short text holds"}},
      // A number is no secret text, and an absent key changes nothing.
      {u"c",
       {u"short", u"a longer secret value, on the heap", u"3",
        u"a value longer than a short text holds"}},
      {u"missing",
       {u"short", u"a longer secret value, on the heap", u"3",
        u"a value longer than a short text holds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key));
    const ObjectRef dictionary = NewKeyedDictionary();
    PutItem(*dictionary, u"a", Text(u"short"));
    PutItem(*dictionary, u"b", Text(u"a longer secret value, on the heap"));
    PutItem(*dictionary, u"c", static_cast<int16_t>(3));
    PutItem(*dictionary, u"d", Text(u"a value longer than a short text holds"));
    WipeItem(*dictionary, c.key);
    ASSERT_EQ(ItemCount(*dictionary), 4);
    for (int32_t i = 1; i <= 4; ++i) {
      EXPECT_EQ(NameAt(*dictionary, i), Text(1, static_cast<char16_t>(u'a' + i - 1)));
      EXPECT_EQ(GetItem(*dictionary, NameAt(*dictionary, i)).ToText(), c.after[i - 1]);
    }
  }
}

TEST(KeyedDictionaryTest, ItemReadAfterNameSeesChangesMadeInBetween) {
  const std::vector<ChangeAfterName> cases = {
      {"named entry replaced", 1, [](Object& d) { PutItem(d, u"a", Text(u"new")); }, u"a", u"new"},
      {"earlier entry removed, named one moved", 2, [](Object& d) { Remove(d, u"a"); }, u"b", u"2"},
      {"entry that moved into the named place", 2, [](Object& d) { Remove(d, u"a"); }, u"c", u"3"},
      {"named entry removed", 3, [](Object& d) { Remove(d, u"c"); }, u"c", u""},
      {"named entry removed and put again", 1,
       [](Object& d) {
         Remove(d, u"a");
         PutItem(d, u"a", Text(u"back"));
       },
       u"a", u"back"},
      {"nothing changed", 2, [](Object&) {}, u"b", u"2"},
  };
  for (const ChangeAfterName& c : cases) {
    SCOPED_TRACE(c.what);
    const ObjectRef dictionary = AbcDictionary();
    NameAt(*dictionary, c.named);
    c.change(*dictionary);
    const Variant item = GetItem(*dictionary, c.key);
    if (c.expected.empty()) {
      EXPECT_TRUE(item.is_empty()) << ToUtf8(item.ToText());
    } else {
      EXPECT_EQ(item.ToText(), c.expected);
    }
  }
}

TEST(KeyedDictionaryTest, EnumeratingByNameVisitsEveryKeyOnceWithItsValue) {
  const ObjectRef dictionary = NewKeyedDictionary();
  for (int i = 0; i < 1000; ++i) {
    PutItem(*dictionary, FromUtf8("k" + std::to_string(i)), FromUtf8(std::to_string(i * i)));
  }
  Remove(*dictionary, u"k0");
  Remove(*dictionary, u"k500");
  ASSERT_EQ(ItemCount(*dictionary), 998);
  std::vector<bool> seen(1000, false);
  for (int32_t index = 1; index <= ItemCount(*dictionary); ++index) {
    const Text name = NameAt(*dictionary, index);
    const int number = std::stoi(ToUtf8(name).substr(1));
    EXPECT_FALSE(seen[number]) << ToUtf8(name);
    seen[number] = true;
    EXPECT_EQ(GetItem(*dictionary, name).ToText(), FromUtf8(std::to_string(number * number)));
  }
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[500]);
}

// Hands every call on to the dictionary inside, as a host's own object
// would be called: the helpers reach it late-bound, by member name.
class Forwarding final : public Object {
 public:
  explicit Forwarding(ObjectRef inner) : inner_(std::move(inner)) {}
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    return inner_->Invoke(name, kind, args);
  }

 private:
  ObjectRef inner_;
};

// Small dictionaries are searched in order and larger ones through an
// index built as they grow: around that size every member must answer as a
// plain list of entries in their order would, whether the helpers call the
// built-in dictionary directly or through its members by name.
TEST(KeyedDictionaryTest, EveryMemberAgreesWithAListOfEntriesAtEverySize) {
  for (const bool late_bound : {false, true})
    for (const int size : {1, 2, 15, 16, 17, 18, 40}) {
      SCOPED_TRACE(::testing::Message()
                   << size << (late_bound ? " entries, late-bound" : " entries"));
      const ObjectRef dictionary =
          late_bound ? std::make_shared<Forwarding>(NewKeyedDictionary()) : NewKeyedDictionary();
      std::vector<std::pair<Text, Text>> expected;
      const auto key = [](int i) { return FromUtf8("field" + std::to_string(i)); };
      for (int i = 0; i < size; ++i) {
        PutItem(*dictionary, key(i), FromUtf8(std::to_string(i)));
        expected.emplace_back(key(i), FromUtf8(std::to_string(i)));
      }
      // Replace the first and the last, remove one from the middle and put it
      // back (it goes to the end).
      PutItem(*dictionary, key(0), Text(u"first"));
      expected.front().second = u"first";
      PutItem(*dictionary, key(size - 1), Text(u"last"));
      expected.back().second = u"last";
      const int middle = size / 2;
      Remove(*dictionary, key(middle));
      expected.erase(expected.begin() + middle);
      Remove(*dictionary, u"never there");
      PutItem(*dictionary, key(middle), Text(u"again"));
      expected.emplace_back(key(middle), u"again");
      // A number as the key names the same entry as its text.
      PutItem(*dictionary, u"7", Text(u"seven"));
      Variant numeric_key[] = {Variant(int32_t{7}), Variant(Text(u"number"))};
      dictionary->Invoke(u"", CallKind::kPropertyPut, numeric_key);
      expected.emplace_back(u"7", u"number");

      ASSERT_EQ(ItemCount(*dictionary), static_cast<int32_t>(expected.size()));
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(NameAt(*dictionary, static_cast<int32_t>(i + 1)), expected[i].first);
        EXPECT_EQ(GetItem(*dictionary, expected[i].first).ToText(), expected[i].second);
        Variant exists[] = {Variant(expected[i].first)};
        EXPECT_TRUE(dictionary->Invoke(u"Exists", CallKind::kMethod, exists).ToBool());
      }
      Variant missing[] = {Variant(key(size + 1))};
      EXPECT_FALSE(dictionary->Invoke(u"Exists", CallKind::kMethod, missing).ToBool());
      EXPECT_TRUE(GetItem(*dictionary, key(size + 1)).is_empty());
    }
}

}  // namespace
}  // namespace qnagent::outside
