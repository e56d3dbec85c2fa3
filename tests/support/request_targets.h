#ifndef QNAGENT_TESTS_SUPPORT_REQUEST_TARGETS_H_
#define QNAGENT_TESTS_SUPPORT_REQUEST_TARGETS_H_

// Paths and queries as users write them, and the request target every build
// must send for each: blanks and non-ASCII characters percent-encoded as
// UTF-8, existing escapes and every other character left as written, the
// fragment dropped.

#include <array>

namespace qnagent::testing {

struct RequestTarget {
  const char16_t* written;
  const char* on_the_wire;
};

inline constexpr std::array<RequestTarget, 7> kRequestTargets = {{
    {u"/a b/c d?q=\u4e2d\u6587&x=1", "/a%20b/c%20d?q=%E4%B8%AD%E6%96%87&x=1"},
    {u"/caf\u00e9/\U0001F600", "/caf%C3%A9/%F0%9F%98%80"},
    {u"/%41%zz%2f?a=%E4%b8", "/%41%zz%2f?a=%E4%b8"},
    {u"/login?step=1#frag ment", "/login?step=1"},
    {u"#top", "/"},
    {u"/q?x=\"{|}^`\\<>'[]", "/q?x=\"{|}^`\\<>'[]"},
    {u"/./a/../b", "/./a/../b"},
}};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_REQUEST_TARGETS_H_
