#include "outside/http/connection_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qnagent {
namespace {

// A connection that notes its closing in a shared list; a default one is
// empty and closes nothing.
class Connection {
 public:
  Connection() = default;
  Connection(std::string name, std::vector<std::string>* closed)
      : name_(std::move(name)), closed_(closed) {}
  Connection(Connection&& other) noexcept
      : name_(std::move(other.name_)), closed_(std::exchange(other.closed_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    Close();
    name_ = std::move(other.name_);
    closed_ = std::exchange(other.closed_, nullptr);
    return *this;
  }
  ~Connection() { Close(); }

  const std::string& name() const { return name_; }
  bool empty() const { return closed_ == nullptr; }

 private:
  void Close() {
    if (closed_) closed_->push_back(name_);
    closed_ = nullptr;
  }

  std::string name_;
  std::vector<std::string>* closed_ = nullptr;
};

using Cache = outside::ConnectionCache<std::string, Connection, 2>;

TEST(ConnectionCacheTest, AConnectionServesOnlyItsOwnKeyAndOnlyOnce) {
  std::vector<std::string> closed;
  Cache cache;
  EXPECT_TRUE(cache.Take("a").empty());
  cache.Return("a", Connection("first", &closed));
  EXPECT_TRUE(cache.Take("b").empty());
  const Connection taken = cache.Take("a");
  EXPECT_EQ(taken.name(), "first");
  EXPECT_TRUE(cache.Take("a").empty());
  EXPECT_TRUE(closed.empty());
}

TEST(ConnectionCacheTest, WhenFullTheLeastRecentlyUsedIsClosed) {
  std::vector<std::string> closed;
  Cache cache;
  cache.Return("a", Connection("a", &closed));
  cache.Return("b", Connection("b", &closed));
  // Taking "a" and giving it back makes "b" the oldest.
  cache.Return("a", cache.Take("a"));
  cache.Return("c", Connection("c", &closed));
  EXPECT_EQ(closed, std::vector<std::string>{"b"});
  EXPECT_EQ(cache.Take("a").name(), "a");
  EXPECT_EQ(cache.Take("c").name(), "c");
  EXPECT_TRUE(cache.Take("b").empty());
}

TEST(ConnectionCacheTest, ClearClosesEveryKeptConnection) {
  std::vector<std::string> closed;
  Cache cache;
  cache.Return("a", Connection("a", &closed));
  cache.Return("b", Connection("b", &closed));
  cache.Clear();
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(cache.Take("a").empty());
  EXPECT_TRUE(cache.Take("b").empty());
  // Room is made again after a clear.
  cache.Return("d", Connection("d", &closed));
  EXPECT_EQ(cache.Take("d").name(), "d");
}

}  // namespace
}  // namespace qnagent
