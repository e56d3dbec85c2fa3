#ifndef QNAGENT_DICTIONARY_H_
#define QNAGENT_DICTIONARY_H_

#include <cstdint>

#include "qnagent/object.h"
#include "qnagent/variant.h"

namespace qnagent {

// A new keyed dictionary ("ORB.Dictionary"): text keys, values kept in the
// order their keys were first put. Fields for PostData go in one; loginIDP
// returns its result in one. Raises error 429 when none can be created.
ObjectRef NewDictionary();

// These reach any object with the keyed dictionary's members (the default
// member, "Count" and "Name"), late-bound, and raise whatever it raises.

// Stores `value` under `key`, replacing an earlier value in place.
void PutItem(Object& dictionary, const Text& key, Variant value);
// The value stored under `key`; empty when there is none.
Variant GetItem(Object& dictionary, const Text& key);
// How many keys the dictionary holds.
int32_t ItemCount(Object& dictionary);
// The key at the 1-based `index`.
Text NameAt(Object& dictionary, int32_t index);

}  // namespace qnagent

#endif  // QNAGENT_DICTIONARY_H_
