// Placeholder until this backend lands.
#include "outside/text_cipher.h"
namespace qnagent::outside {
std::shared_ptr<TextCipher> NewTextCipher() { return nullptr; }
}  // namespace qnagent::outside
