/*
 * Builds the URL-encoded body of the login posts and finds single values in the returned page by
 * plain string search, without parsing HTML.
 */
#include "login_form.h"

#include <stdexcept>

namespace qnagent::bench {
namespace {

std::string Escape(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give a valid index into kHex: the byte 0xC3 becomes "%C3".
  for (const unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string LoginForm(const std::string& req_id, const std::string& user,
                      const std::string& password) {
  return "ReqID=" + Escape(req_id) +
         "&act=&signedInfo=&needAuth=&kickout=N&entityId=&assertHashType=3&name=" + Escape(user) +
         "&password=" + Escape(password) + "&authCode=&ydname=&ydpassword=";
}

std::string HiddenValue(const std::string& page, const std::string& name) {
  // The quotes keep a short name such as iv from matching inside a longer word.
  const size_t at = page.find("\"" + name + "\"");
  if (at == std::string::npos) throw std::runtime_error("final page lacks " + name);
  const size_t start = page.find("value=\"", at);
  if (start == std::string::npos) throw std::runtime_error("no value for " + name);
  // 7 is the length of value=" and the result is returned as it stands, with no entities decoded.
  const size_t end = page.find('"', start + 7);
  return page.substr(start + 7, end - start - 7);
}

}  // namespace qnagent::bench
