// The proxy a WinHTTP post goes through. The choice is made here rather
// than left to WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY so that errors and the
// trace can name the proxy that was used, and so that it works the same on
// every Windows version (and under Wine, which accepts the automatic type
// but then posts direct).
#include <windows.h>
// winhttp.h needs the types windows.h declares.
#include <winhttp.h>

#include "automation/ascii.h"
#include "outside/http/http_proxy.h"
#include "outside/http/http_proxy_windows.h"
#include "outside/text/wide_text.h"

namespace qnagent::outside {
namespace {

// A "*" matches any run of characters.
bool GlobMatches(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') {
    for (const wchar_t* rest = text;; ++rest) {
      if (GlobMatches(pattern + 1, rest)) return true;
      if (*rest == L'\0') return false;
    }
  }
  return *text != L'\0' && automation::FoldAscii(*pattern) == automation::FoldAscii(*text) &&
         GlobMatches(pattern + 1, text + 1);
}

// Frees what WinHTTP hands out with GlobalAlloc.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
  std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
};

// From a proxy list ("p:8080" or "http=p:80;https=q:443", entries split by
// ";" or blanks), the proxy for `transport`: its scheme's entry, else an
// entry without a scheme.
std::wstring ProxyForScheme(const std::wstring& list, Transport transport) {
  const std::wstring wanted = transport == Transport::kTls ? L"https=" : L"http=";
  std::wstring general;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(L"; ", start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos) {
      if (general.empty()) general = entry;
      continue;
    }
    std::wstring scheme = entry.substr(0, equals + 1);
    for (wchar_t& c : scheme) c = automation::FoldAscii(c);
    if (scheme == wanted) return entry.substr(equals + 1);
  }
  return general;
}

// The proxy of a resolved WinHTTP proxy setting for this post.
std::wstring NamedProxy(const std::wstring& proxies, const std::wstring& bypass,
                        Transport transport, const std::string& host) {
  if (BypassListCovers(bypass, host)) return L"";
  return ProxyForScheme(proxies, transport);
}

}  // namespace

bool BypassListCovers(const std::wstring& list, const std::string& host) {
  std::wstring name(host.begin(), host.end());
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(L"; ,\t", start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
      if (entry.rfind(scheme, 0) == 0) entry.erase(0, wcslen(scheme));
    }
    if (entry == L"<local>") {
      if (name.find(L'.') == std::wstring::npos && name.find(L':') == std::wstring::npos) {
        return true;
      }
      continue;
    }
    if (GlobMatches(entry.c_str(), name.c_str())) return true;
  }
  return false;
}

namespace {

// The proxy ("host:port") by the user's Internet settings, else the
// machine's; "" for a direct post.
std::wstring ProxyBySettings(Transport transport, const std::string& host,
                             const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    const GlobalText auto_config{user.lpszAutoConfigUrl};
    const GlobalText proxies{user.lpszProxy};
    const GlobalText bypass{user.lpszProxyBypass};
    if (user.fAutoDetect || auto_config.text) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (user.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (auto_config.text) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = auto_config.text;
      }
      options.fAutoLogonIfChallenged = TRUE;
      // A session of its own: the posts' sessions are asynchronous.
      HINTERNET session = WinHttpOpen(L"qnagent/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      WINHTTP_PROXY_INFO info{};
      const bool found = session && WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
      const GlobalText found_proxy{info.lpszProxy};
      const GlobalText found_bypass{info.lpszProxyBypass};
      if (session) WinHttpCloseHandle(session);
      if (found) {
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return L"";
        return NamedProxy(found_proxy.value(), found_bypass.value(), transport, host);
      }
      // As Windows does: when the script or detection fails, the fixed
      // proxy (if any) still applies.
    }
    if (proxies.text) return NamedProxy(proxies.value(), bypass.value(), transport, host);
    if (user.fAutoDetect || auto_config.text) return L"";
  }
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    const GlobalText proxies{machine.lpszProxy};
    const GlobalText bypass{machine.lpszProxyBypass};
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxies.text) {
      return NamedProxy(proxies.value(), bypass.value(), transport, host);
    }
  }
  return L"";
}

}  // namespace

ChosenProxy ChooseProxy(Transport transport, const WireTarget& target) {
  const std::wstring proxy =
      ProxyBySettings(transport, target.host, WideString(FromUtf8(target.url)));
  std::string address =
      ToUtf8(TextView(reinterpret_cast<const char16_t*>(proxy.data()), proxy.size()));
  // A proxy of the Windows settings is "host:port", with nothing to hide.
  return {address, address};
}

}  // namespace qnagent::outside
