#ifndef QNAGENT_OUTSIDE_HTTP_CONNECTION_CACHE_H_
#define QNAGENT_OUTSIDE_HTTP_CONNECTION_CACHE_H_

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace qnagent::outside {

// Idle connections of one thread, each kept under the key of the posts it
// may serve, so nothing made for one server, transport, trust setting or
// proxy is offered to a post under another. Consecutive posts to one server
// (the two posts of a login) reuse a connection and its TLS session; a few
// servers at a time is all a host talks to, so at most `kCapacity` are kept,
// the most recently used first. Fixed room: taking and returning allocate
// nothing. A `Value` closes its connection when destroyed, and is empty when
// default-constructed. Objects live in one apartment, so a cache never
// crosses threads and needs no lock.
template <class Key, class Value, size_t kCapacity>
class ConnectionCache {
 public:
  // The value kept for `key`, removed from the cache while in use, or an
  // empty one when there is none.
  Value Take(const Key& key) {
    for (size_t i = 0; i < count_; ++i) {
      if (entries_[i]->first == key) {
        Value value = std::move(entries_[i]->second);
        for (size_t j = i + 1; j < count_; ++j) entries_[j - 1] = std::move(entries_[j]);
        entries_[--count_].reset();
        return value;
      }
    }
    return Value();
  }

  // Keeps `value` for the next post under `key`; the least recently used
  // one goes when the cache is full.
  void Return(Key key, Value value) {
    if (count_ == kCapacity) entries_[--count_].reset();
    for (size_t j = count_; j > 0; --j) entries_[j] = std::move(entries_[j - 1]);
    entries_[0].emplace(std::move(key), std::move(value));
    ++count_;
  }

  // Closes every kept connection.
  void Clear() {
    for (size_t i = 0; i < count_; ++i) entries_[i].reset();
    count_ = 0;
  }

 private:
  std::array<std::optional<std::pair<Key, Value>>, kCapacity> entries_;
  size_t count_ = 0;
};

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_HTTP_CONNECTION_CACHE_H_
