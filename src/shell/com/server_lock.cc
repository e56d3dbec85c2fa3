#include "shell/com/server_lock.h"

#include <atomic>

#include "outside/http/http_post_limits.h"

namespace qnagent::com {
namespace {

std::atomic<long> server_references{0};
// The references held on this thread (its apartment): objects are created
// and released on their apartment's thread. A plain integer, so the thread
// has nothing to destroy when it ends.
thread_local long apartment_references = 0;

}  // namespace

void AddServerReference() {
  ++server_references;
  ++apartment_references;
}

void ReleaseServerReference() {
  --server_references;
  // The apartment's last object is gone: the connections its posts kept
  // open are of no further use to it, and a thread that ends soon after
  // leaves nothing behind.
  if (--apartment_references == 0) outside::CloseIdleHttpConnections();
}

bool ServerUnused() { return server_references.load() == 0; }

}  // namespace qnagent::com
