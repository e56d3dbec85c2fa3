#include "outside/http/tls_bundle_fallback.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <vector>

namespace qnagent::outside {
namespace {

// The bundle's certificates, parsed on the first miss and kept for the
// process (each store that needs them takes its own references). The
// bundle is the system's, one file for the whole process.
class BundleCertificates {
 public:
  static BundleCertificates& Instance() {
    static BundleCertificates* certificates = new BundleCertificates;  // lives to the end
    return *certificates;
  }

  // Adds every certificate of the bundle at `path` to `store`. Returns false
  // when none could be added (no bundle, or nothing in it).
  bool AddTo(X509_STORE* store, const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_) Read(path);
    bool added = false;
    for (X509* certificate : certificates_) {
      if (X509_STORE_add_cert(store, certificate) == 1) added = true;
    }
    ERR_clear_error();  // a certificate the store already holds is no failure
    return added;
  }

 private:
  void Read(const char* path) {
    read_ = true;
    BIO* in = BIO_new_file(path, "r");
    if (in == nullptr) {
      ERR_clear_error();
      return;
    }
    // The same reader OpenSSL uses for a CA file: plain and "TRUSTED"
    // certificates alike.
    while (X509* certificate = PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr)) {
      certificates_.push_back(certificate);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(in);
  }

  std::mutex mutex_;
  bool read_ = false;
  std::vector<X509*> certificates_;
};

// Each store holds the bundle's path until its first miss takes it, so that
// a chain that fails anyway does not add the bundle again at every step.
int BundlePathIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int GetIssuerFolderThenBundle(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  const int found = X509_STORE_CTX_get1_issuer(issuer, context, certificate);
  if (found != 0) return found;
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  const auto* path =
      store ? static_cast<const char*>(X509_STORE_get_ex_data(store, BundlePathIndex())) : nullptr;
  if (path == nullptr) return 0;
  X509_STORE_set_ex_data(store, BundlePathIndex(), nullptr);
  if (!BundleCertificates::Instance().AddTo(store, path)) return 0;
  return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

}  // namespace

bool TrustBundleBehindFolder(void* ssl_ctx, const char* bundle) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || bundle == nullptr || BundlePathIndex() < 0 ||
      X509_STORE_set_ex_data(store, BundlePathIndex(), const_cast<char*>(bundle)) != 1) {
    return false;
  }
  X509_STORE_set_get_issuer(store, GetIssuerFolderThenBundle);
  return true;
}

}  // namespace qnagent::outside
