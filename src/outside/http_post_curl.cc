// Placeholder until this backend lands.
#include "outside/http_post.h"
namespace qnagent::outside {
std::shared_ptr<HttpPost> NewHttpPost() { return nullptr; }
}  // namespace qnagent::outside
