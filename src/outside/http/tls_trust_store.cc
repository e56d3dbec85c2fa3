/*
 * Picks between the certificate folder and the bundle that libcurl reports as its defaults, and
 * keeps that choice for the process. The SSL_CERT_FILE setting is read separately, afresh at each
 * call.
 */
#include "outside/http/tls_trust_store.h"

#include <curl/curl.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <string_view>

namespace qnagent::outside {
namespace {

// Whether `name` is an OpenSSL hash link: eight hex digits, ".", a number.
bool IsHashLinkName(std::string_view name) {
  const size_t dot = name.find('.');
  // "0a1b2c3d.0" passes; "0a1b2c3d." stops here, as does a name without a dot, since npos is not
  // 8.
  if (dot != 8 || dot + 1 == name.size()) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), digit);
}

bool HasHashLinks(const char* folder) {
  DIR* listing = opendir(folder);
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (IsHashLinkName(entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

SystemTrust FindSystemTrust() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  SystemTrust trust;
  // OpenSSL looks issuers up in a folder by hash name, so one without such links would yield none.
  if (info->capath != nullptr && HasHashLinks(info->capath)) {
    trust.folder = info->capath;
    trust.bundle_behind_folder = info->cainfo;
  } else {
    trust.bundle = info->cainfo;
  }
  return trust;
}

}  // namespace

std::string TrustedBundle() {
  const char* file = getenv("SSL_CERT_FILE");
  return file ? std::string(file) : std::string();
}

const SystemTrust& TheSystemTrust() {
  // Scanned on the first call only; links added later go unnoticed until a restart.
  static const SystemTrust trust = FindSystemTrust();
  return trust;
}

}  // namespace qnagent::outside
