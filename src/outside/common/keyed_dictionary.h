#ifndef QNAGENT_OUTSIDE_COMMON_KEYED_DICTIONARY_H_
#define QNAGENT_OUTSIDE_COMMON_KEYED_DICTIONARY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "qnagent/object.h"
#include "qnagent/variant.h"

namespace qnagent::outside {

inline constexpr char16_t kDictionaryProgId[] = u"ORB.Dictionary";

// The built-in keyed dictionary: text keys compared exactly, "Name"
// enumerating keys in the order they were first put, a put on an existing
// key replacing its value in place. Members: the default member (get/put
// with the key as index, also reachable as "Item"), "Count", "Name"(index),
// "Exists"(key) and "Remove"(key).
ObjectRef NewKeyedDictionary();

// Callers reach any dictionary only through these, late-bound, so a host's
// own object with the same members works as well. Each raises whatever the
// dictionary raises.

// Stores `value` under `key` through the default member; a key handed over
// as a temporary is moved into the dictionary, not copied.
void PutItem(Object& dictionary, const Text& key, Variant value);
void PutItem(Object& dictionary, Text&& key, Variant value);
// The value stored under `key` (empty when absent), through the default member.
Variant GetItem(Object& dictionary, const Text& key);
// "Count", converted to a 32-bit integer.
int32_t ItemCount(Object& dictionary);
// "Name" at the 1-based `index`, converted to text.
Text NameAt(Object& dictionary, int32_t index);

// Overwrites the text the built-in dictionary stores under `key` where it
// lies and leaves an empty text there, for a value that was a secret. Any
// other object is not called: its memory is its owner's, and a host's
// dictionary sees only the calls it always saw.
void WipeItem(Object& dictionary, const Text& key);

// The entries of the built-in dictionary, keys with their values in the
// order "Name" enumerates them, for a caller that reads every one and calls
// nothing that could change the dictionary meanwhile; nothing for any other
// object.
using DictionaryEntry = std::pair<Text, Variant>;
std::optional<std::span<const DictionaryEntry>> BuiltInEntries(Object& dictionary);

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_KEYED_DICTIONARY_H_
