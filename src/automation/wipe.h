#ifndef QNAGENT_AUTOMATION_WIPE_H_
#define QNAGENT_AUTOMATION_WIPE_H_

#include <cstddef>
#include <string>

namespace qnagent::automation {

// Overwrites the whole buffer of `text` with zeros, past its end too (a text
// that shrank or was cleared still holds what it held), then empties it.
// For texts that held a secret: the writes are kept however the text is
// used afterwards.
void WipeText(std::string& text);
void WipeText(std::u16string& text);

// Overwrites `size` bytes at `data` with zeros, kept as WipeText's are.
void WipeBytes(void* data, size_t size);

// Wipes the two texts it watches when it goes, on every way out of a scope.
class WipedOnExit final {
 public:
  WipedOnExit(std::string& utf8, std::u16string& utf16) : utf8_(utf8), utf16_(utf16) {}
  ~WipedOnExit() {
    WipeText(utf8_);
    WipeText(utf16_);
  }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string& utf8_;
  std::u16string& utf16_;
};

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_WIPE_H_
