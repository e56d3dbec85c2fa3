#ifndef QNAGENT_BENCH_LOGIN_FORM_H_
#define QNAGENT_BENCH_LOGIN_FORM_H_

// What every benchmark client sends and reads: the twelve fields of both
// posts, escaped as the component escapes them, and the five values of the
// final page.

#include <array>
#include <string>

namespace qnagent::bench {

constexpr char kFirstPath[] = "/sso/loginSPProvideLoginInfoServlet";
constexpr char kSecondPath[] = "/idpSSO";
constexpr std::array<const char*, 5> kResultFields = {"SAMLResponse", "ssoToken", "checkTime",
                                                      "cipherCode", "iv"};

// The form body of either post ("" as the request id for the first).
std::string LoginForm(const std::string& req_id, const std::string& user,
                      const std::string& password);

// The value attribute after the quoted name, as the final page writes it.
// Throws std::runtime_error when the page lacks it.
std::string HiddenValue(const std::string& page, const std::string& name);

}  // namespace qnagent::bench

#endif  // QNAGENT_BENCH_LOGIN_FORM_H_
