#include "outside/keyed_dictionary.h"

#include <unordered_map>
#include <vector>

#include "automation/late_binding.h"
#include "automation/standard_errors.h"

namespace qnagent::outside {
namespace {

using automation::RequireArgumentCount;
using automation::SameMemberName;

class KeyedDictionary final : public Object {
 public:
  Variant Invoke(TextView name, CallKind kind, std::span<Variant> args) override {
    if (name.empty() || SameMemberName(name, u"Item")) {
      if (kind == CallKind::kPropertyPut) {
        RequireArgumentCount(args, 2, u"Item");
        Put(args[0].ToText(), args[1]);
        return Variant();
      }
      RequireArgumentCount(args, 1, u"Item");
      return Get(args[0].ToText());
    }
    if (kind == CallKind::kPropertyPut) throw automation::MemberNotFound(name);
    if (SameMemberName(name, u"Count")) {
      RequireArgumentCount(args, 0, u"Count");
      return static_cast<int32_t>(entries_.size());
    }
    if (SameMemberName(name, u"Name")) {
      RequireArgumentCount(args, 1, u"Name");
      const int32_t index = args[0].ToInt32();
      if (index < 1 || static_cast<size_t>(index) > entries_.size()) {
        throw AutomationError(9, automation::kPlatformSource, u"Subscript out of range");
      }
      last_named_ = static_cast<size_t>(index) - 1;
      return entries_[last_named_].first;
    }
    if (SameMemberName(name, u"Exists")) {
      RequireArgumentCount(args, 1, u"Exists");
      return index_.contains(args[0].ToText());
    }
    if (SameMemberName(name, u"Remove")) {
      RequireArgumentCount(args, 1, u"Remove");
      Remove(args[0].ToText());
      return Variant();
    }
    throw automation::MemberNotFound(name);
  }

 private:
  void Put(Text key, const Variant& value) {
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), value);
    } else {
      entries_[it->second].second = value;
    }
  }

  Variant Get(const Text& key) const {
    // Enumerations ask for each key by "Name" and then for its item; the
    // entry just named answers without the hash lookup, whose cache misses
    // dominate in large dictionaries.
    if (last_named_ < entries_.size() && entries_[last_named_].first == key) {
      return entries_[last_named_].second;
    }
    const auto it = index_.find(key);
    return it == index_.end() ? Variant() : entries_[it->second].second;
  }

  void Remove(const Text& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    const size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& [other, where] : index_) {
      if (where > position) --where;
    }
  }

  std::vector<std::pair<Text, Variant>> entries_;
  std::unordered_map<Text, size_t> index_;
  // The position "Name" returned last; only a hint, checked before use.
  size_t last_named_ = 0;
};

}  // namespace

ObjectRef NewKeyedDictionary() { return std::make_shared<KeyedDictionary>(); }

void PutItem(Object& dictionary, const Text& key, Variant value) {
  Variant args[] = {Variant(key), std::move(value)};
  dictionary.Invoke(u"", CallKind::kPropertyPut, args);
}

Variant GetItem(Object& dictionary, const Text& key) {
  Variant args[] = {Variant(key)};
  return dictionary.Invoke(u"", CallKind::kPropertyGet, args);
}

int32_t ItemCount(Object& dictionary) {
  return dictionary.Invoke(u"Count", CallKind::kMethod, {}).ToInt32();
}

Text NameAt(Object& dictionary, int32_t index) {
  Variant args[] = {Variant(index)};
  return dictionary.Invoke(u"Name", CallKind::kMethod, args).ToText();
}

}  // namespace qnagent::outside
