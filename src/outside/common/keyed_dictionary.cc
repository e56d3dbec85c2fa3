#include "outside/common/keyed_dictionary.h"

#include <cstring>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "automation/late_binding.h"
#include "automation/standard_errors.h"
#include "automation/wipe.h"

namespace qnagent::outside {
namespace {

using automation::RequireArgumentCount;
using automation::SameMemberName;

// Exact equality of two keys as one memory compare (the standard library
// compares UTF-16 text one unit at a time).
bool SameKey(TextView a, TextView b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

class KeyedDictionary final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (name.empty() || SameMemberName(name, u"Item")) {
      if (kind == CallKind::kPropertyPut) {
        RequireArgumentCount(args, 2, u"Item");
        // A text key is copied once, into a new entry.
        if (const Text* key = args[0].AsText()) {
          Put(*key, args[1]);
        } else {
          Put(args[0].ToText(), args[1]);
        }
        return Variant();
      }
      RequireArgumentCount(args, 1, u"Item");
      // A text key is looked up where it stands, without a copy.
      if (const Text* key = args[0].AsText()) return Get(*key);
      return Get(args[0].ToText());
    }
    if (kind == CallKind::kPropertyPut) throw automation::MemberNotFound(name);
    if (SameMemberName(name, u"Count")) {
      RequireArgumentCount(args, 0, u"Count");
      return Count();
    }
    if (SameMemberName(name, u"Name")) {
      RequireArgumentCount(args, 1, u"Name");
      return Name(args[0].ToInt32());
    }
    if (SameMemberName(name, u"Exists")) {
      RequireArgumentCount(args, 1, u"Exists");
      return Position(args[0].ToText()) != kAbsent;
    }
    if (SameMemberName(name, u"Remove")) {
      RequireArgumentCount(args, 1, u"Remove");
      Remove(args[0].ToText());
      return Variant();
    }
    throw automation::MemberNotFound(name);
  }

  // The members themselves. Invoke comes here, and so do the helpers below
  // when the dictionary is this one, so the two ways cannot answer apart.
  template <class Key, class Value>
  void Put(Key&& key, Value&& value) {
    const size_t position = Position(key);
    if (position != kAbsent) {
      entries_[position].second = std::forward<Value>(value);
      return;
    }
    // Room for a form's fields at once, instead of growing through 1, 2, 4
    // and 8 entries: as many as fit in 1 KiB, a size the allocator hands out
    // from its per-thread cache.
    if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
    entries_.emplace_back(std::forward<Key>(key), std::forward<Value>(value));
    if (indexed_) {
      index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kIndexedFrom) {
      index_.reserve(entries_.size() * 2);
      for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
      indexed_ = true;
    }
  }

  Variant Get(const Text& key) const {
    // Enumerations ask for each key by "Name" and then for its item; the
    // entry just named answers without the hash lookup, whose cache misses
    // dominate in large dictionaries.
    if (last_named_ < entries_.size() && SameKey(entries_[last_named_].first, key)) {
      return entries_[last_named_].second;
    }
    const size_t position = Position(key);
    return position == kAbsent ? Variant() : entries_[position].second;
  }

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

  void Wipe(const Text& key) {
    const size_t position = Position(key);
    if (position == kAbsent) return;
    if (Text* text = entries_[position].second.AsText()) automation::WipeText(*text);
  }

  std::span<const DictionaryEntry> Entries() const { return entries_; }

  // The key at the 1-based `index`.
  const Text& Name(int32_t index) {
    if (index < 1 || static_cast<size_t>(index) > entries_.size()) {
      throw AutomationError(9, automation::kPlatformSource, u"Subscript out of range");
    }
    last_named_ = static_cast<size_t>(index) - 1;
    return entries_[last_named_].first;
  }

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  // Up to this many entries (a login form has a dozen) a key is found by
  // comparing it with each in turn, which beats hashing it; no index node
  // is made per entry. A dictionary that grows past it gets its index then.
  static constexpr size_t kIndexedFrom = 16;
  static constexpr size_t kFirstRoom = 1024 / sizeof(DictionaryEntry);

  size_t Position(const Text& key) const {
    if (!indexed_) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (SameKey(entries_[i].first, key)) return i;
      }
      return kAbsent;
    }
    const auto it = index_.find(key);
    return it == index_.end() ? kAbsent : it->second;
  }

  void Remove(const Text& key) {
    const size_t position = Position(key);
    if (position == kAbsent) return;
    if (indexed_) {
      index_.erase(key);
      for (auto& [other, where] : index_) {
        if (where > position) --where;
      }
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  }

  std::vector<DictionaryEntry> entries_;
  // Every key and its position, once the dictionary has outgrown the search
  // in order; it stays in use from then on.
  std::unordered_map<Text, size_t> index_;
  bool indexed_ = false;
  // The position "Name" returned last; only a hint, checked before use.
  size_t last_named_ = 0;
};

// The built-in dictionary when `object` is one. The class is final, so an
// exact type test answers, cheaper than dynamic_cast on paths that call
// once per field.
KeyedDictionary* AsBuiltIn(Object& object) {
  return typeid(object) == typeid(KeyedDictionary) ? static_cast<KeyedDictionary*>(&object)
                                                   : nullptr;
}

}  // namespace

ObjectRef NewKeyedDictionary() { return std::make_shared<KeyedDictionary>(); }

// The built-in dictionary is called directly, any other object late-bound:
// the same members either way, without a copy of the key in a variant or
// a lookup of the member by name.
void PutItem(Object& dictionary, const Text& key, Variant value) {
  if (auto* keyed = AsBuiltIn(dictionary)) {
    keyed->Put(key, std::move(value));
    return;
  }
  Variant args[] = {Variant(key), std::move(value)};
  dictionary.Invoke(u"", CallKind::kPropertyPut, args);
}

void PutItem(Object& dictionary, Text&& key, Variant value) {
  if (auto* keyed = AsBuiltIn(dictionary)) {
    keyed->Put(std::move(key), std::move(value));
    return;
  }
  Variant args[] = {Variant(std::move(key)), std::move(value)};
  dictionary.Invoke(u"", CallKind::kPropertyPut, args);
}

Variant GetItem(Object& dictionary, const Text& key) {
  if (const auto* keyed = AsBuiltIn(dictionary)) {
    return keyed->Get(key);
  }
  Variant args[] = {Variant(key)};
  return dictionary.Invoke(u"", CallKind::kPropertyGet, args);
}

int32_t ItemCount(Object& dictionary) {
  if (const auto* keyed = AsBuiltIn(dictionary)) {
    return keyed->Count();
  }
  return dictionary.Invoke(u"Count", CallKind::kMethod, {}).ToInt32();
}

void WipeItem(Object& dictionary, const Text& key) {
  if (auto* keyed = AsBuiltIn(dictionary)) keyed->Wipe(key);
}

std::optional<std::span<const DictionaryEntry>> BuiltInEntries(Object& dictionary) {
  if (const auto* keyed = AsBuiltIn(dictionary)) return keyed->Entries();
  return std::nullopt;
}

Text NameAt(Object& dictionary, int32_t index) {
  if (auto* keyed = AsBuiltIn(dictionary)) return keyed->Name(index);
  Variant args[] = {Variant(index)};
  return dictionary.Invoke(u"Name", CallKind::kMethod, args).TakeText();
}

}  // namespace qnagent::outside
