// Authorities trusted beside the Windows store, and the check of a server's
// certificate against both. WinHTTP is told to overlook an unknown root
// only (every other check stays its own); this check, made before the
// request body leaves, stands in for the one it overlooked and repeats the
// others.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <string>

#include "outside/http/tls_extra_trust_windows.h"
#include "outside/settings_file/file_store.h"

namespace qnagent::outside {
namespace {

std::mutex file_mutex;
Text& File() {
  static Text* file = new Text;
  return *file;
}

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The certificates of the PEM blocks in `bytes`, in a memory store; the
// count added goes to `added`.
Store ReadAuthorities(const std::string& bytes, int& added) {
  added = 0;
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return store;
  static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  for (size_t at = bytes.find(kBegin); at != std::string::npos; at = bytes.find(kBegin, at)) {
    const size_t end = bytes.find(kEnd, at);
    if (end == std::string::npos) break;
    const size_t stop = end + sizeof kEnd - 1;
    const std::string block = bytes.substr(at, stop - at);
    at = stop;
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  return store;
}

// The first problem the chain's status names, in the words the WinHTTP
// backend uses for its own refusals.
std::string ChainProblem(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "expired or not yet valid";
  if (status & CERT_TRUST_IS_REVOKED) return "revoked";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "invalid certificate";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "certificate not for servers";
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return "issuer not trusted";
  }
  return "invalid certificate (chain status " + std::to_string(status) + ")";
}

std::string PolicyProblem(LONG error) {
  switch (error) {
    case CERT_E_CN_NO_MATCH:
      return "name does not match the host";
    case CERT_E_EXPIRED:
      return "expired or not yet valid";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "issuer not trusted";
    case CERT_E_WRONG_USAGE:
      return "certificate not for servers";
    case CRYPT_E_REVOKED:
      return "revoked";
    default:
      return "invalid certificate (policy error " + std::to_string(static_cast<DWORD>(error)) + ")";
  }
}

}  // namespace

void TrustAuthoritiesInFile(const Text& path) {
  std::lock_guard lock(file_mutex);
  File() = path;
}

Text AuthoritiesFile() {
  std::lock_guard lock(file_mutex);
  return File();
}

ServerCertificateCheck CheckServerCertificate(const void* certificate_context,
                                              const std::string& host) {
  const auto server = static_cast<PCCERT_CONTEXT>(certificate_context);
  if (server == nullptr) return {false, "the server presented no certificate"};
  const Text file = AuthoritiesFile();
  std::string bytes;
  int added = 0;
  Store authorities;
  try {
    if (!ReadWholeFile(file, bytes)) return {false, "the CA file " + ToUtf8(file) + " is missing"};
    authorities = ReadAuthorities(bytes, added);
  } catch (const AutomationError& error) {
    return {false, ToUtf8(error.description())};
  }
  if (!authorities) return {false, "out of memory"};
  if (added == 0) return {false, "the CA file " + ToUtf8(file) + " holds no certificate"};

  // The chain may take its intermediates from what the server sent and
  // from the file; its root must be in the Windows store or in the file.
  Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra || !CertAddStoreToCollection(extra.get(), server->hCertStore, 0, 0) ||
      !CertAddStoreToCollection(extra.get(), authorities.get(), 0, 0)) {
    return {false, "out of memory"};
  }
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra.get(), &chain_para, 0, nullptr,
                               &built)) {
    return {false, "the certificate chain could not be built"};
  }
  const Chain chain(built);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return {false, "issuer not trusted"};
  }
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  const PCCERT_CONTEXT root = simple.rgpElement[simple.cElement - 1]->pCertContext;
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  // An unknown root is forgiven only when it is one of the file's own,
  // self-signed authorities; any other fault of the chain stands.
  bool root_from_file = false;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    const PCCERT_CONTEXT found = CertFindCertificateInStore(authorities.get(), X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, root, nullptr);
    root_from_file = found != nullptr;
    if (found) CertFreeCertificateContext(found);
  }
  const DWORD forgiven = root_from_file ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
  if ((status & ~forgiven) != CERT_TRUST_NO_ERROR) return {false, ChainProblem(status & ~forgiven)};

  // The name, the usage and the rest, as the SSL policy checks them.
  Text wide_host = FromUtf8(host);
  if (wide_host.size() > 2 && wide_host.front() == u'[') {
    wide_host = wide_host.substr(1, wide_host.size() - 2);
  }
  std::wstring server_name(wide_host.begin(), wide_host.end());
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = root_from_file ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = root_from_file ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
    return {false, "the certificate could not be checked"};
  }
  if (verdict.dwError != 0) return {false, PolicyProblem(verdict.dwError)};
  return {true, ""};
}

}  // namespace qnagent::outside
