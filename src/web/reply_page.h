#ifndef QNAGENT_WEB_REPLY_PAGE_H_
#define QNAGENT_WEB_REPLY_PAGE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "outside/http/http_post.h"
#include "qnagent/text.h"

namespace qnagent::web {

// The final page of a login, read where its markup lies. Its names and
// attributes are ASCII, so in a charset whose bytes show ASCII as it is
// (outside::AsciiBytesOf) they are found in the bytes and only the values
// are decoded; any other page is decoded whole first. Every answer is the
// one the decoded page gives.
class ReplyPage {
 public:
  explicit ReplyPage(outside::ReceivedBody body);

  // Whether the page holds `ascii` as written, letter case included.
  bool ContainsExactly(std::string_view ascii);

  // The whole page as text, decoded on first use.
  const Text& WholeText();

  // GetInputValue(WholeText(), names[i]) for every name, found in one pass
  // over the page: the value of names[i] comes from InputValue(i). The names
  // must outlive those calls.
  void FindInputValues(std::span<const TextView> names);

  // The value found for the i-th name; raises error 5 where GetInputValue
  // raises it.
  Text InputValue(size_t i);

  // Where a name's value lies: [begin, end) in the bytes or the text.
  struct Location {
    enum Kind { kValue, kNoName, kNoAttribute, kNoClosingQuote };
    Kind kind = kNoName;
    size_t begin = 0;
    size_t end = 0;
  };

 private:
  bool IsCharacterRunAt(size_t at, std::string_view ascii, bool ignore_case);
  Text DecodeBytes(std::string_view bytes) const;

  outside::ReceivedBody body_;
  std::optional<Text> text_;  // the undecoded page decoded, once asked for
  std::vector<TextView> names_;
  std::vector<Location> locations_;
  bool searched_bytes_ = false;  // whether locations_ are offsets in the bytes
};

}  // namespace qnagent::web

#endif  // QNAGENT_WEB_REPLY_PAGE_H_
