/*
 * Makes X.509 key and certificate files for TLS test servers with OpenSSL. Each certificate gets
 * its names, validity and public key first, then its extensions, and its signature last, because
 * that covers all the rest. With an authority, an extra key pair signs the server certificate;
 * without one, the server's own key does. OpenSSL failures that are checked surface as exceptions
 * with the library's error text, and smart pointers free the keys and certificates on the way out.
 */
#include "support/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qnagent::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Reports the oldest error in OpenSSL's queue and clears the rest, so that they cannot turn up in
// a later message.
[[noreturn]] void Fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  ERR_clear_error();
  throw std::runtime_error("test certificates: " + what + ": " + detail);
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "cannot generate a key");
  return key;
}

bool IsAddress(const std::string& name) {
  // Sixteen bytes hold the larger, IPv6 form; the parsed address itself is not used.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// `issuer` and `cert` form the context from which "hash" and "keyid:always" take their keys. The
// public key must be set before the first is used, and the issuer must already have its subject
// key identifier before the second.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "cannot build an extension");
  // X509_add_ext stores a copy, so the extension is freed here in either case, before Check can
  // throw.
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  Check(added, "cannot add an extension");
}

// An unsigned certificate for `subject_key` named `common_name`, issued by
// `issuer` (null when it is its own issuer).
CertPtr NewCertificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "cannot allocate a certificate");
  // The field counts from zero: 2 means version 3, which extensions require.
  Check(X509_set_version(cert.get(), 2) == 1, "cannot set the version");

  // A random serial, so that no two certificates made by one run share an
  // issuer name and serial number.
  BIGNUM* serial = BN_new();
  Check(serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
        "cannot pick a serial number");
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);

  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 60 * 60);
  Check(X509_set_pubkey(cert.get(), subject_key) == 1, "cannot set the public key");

  // This points into the certificate, so the entries land there directly. They must be in place
  // before the issuer name is set, since a self-issued certificate copies its own subject.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("qnagent tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1,
        "cannot set the issuer");
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  return cert;
}

// X509_sign returns the signature's size, so success is above zero. A later change to the
// certificate would break the signature.
void Sign(X509* cert, EVP_PKEY* key) {
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "cannot sign a certificate");
}

FILE* OpenForWriting(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // A failed fopen is no OpenSSL error, so Fail would have no cause to show.
  if (!file) throw std::runtime_error("test certificates: cannot write " + path);
  return file;
}

void WriteCertificate(const std::string& path, X509* cert) {
  std::unique_ptr<FILE, FileClose> file(OpenForWriting(path));
  Check(PEM_write_X509(file.get(), cert) == 1, "cannot write a certificate");
}

// No cipher or passphrase is passed, so the key is written unencrypted and a server can load it
// without a prompt.
void WriteKey(const std::string& path, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileClose> file(OpenForWriting(path));
  Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "cannot write a key");
}

std::string AltNames(const CertificateOptions& options) {
  std::vector<std::string> names = options.host_names;
  if (options.loopback_addresses) {
    for (const char* address : {"127.0.0.1", "::1"}) {
      if (std::find(names.begin(), names.end(), address) == names.end()) names.push_back(address);
    }
  }
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ",";
    list += (IsAddress(name) ? "IP:" : "DNS:") + name;
  }
  return list;
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& dir, const CertificateOptions& options) {
  if (options.host_names.empty() && !options.loopback_addresses) {
    throw std::invalid_argument("test certificates: a certificate needs at least one name");
  }
  std::filesystem::create_directories(dir);
  TestCertificates files;
  files.dir = dir;
  files.ca_file = dir + "/ca.pem";
  files.cert_file = dir + "/server.pem";
  files.key_file = dir + "/server.key";
  const std::string common_name =
      options.host_names.empty() ? std::string("127.0.0.1") : options.host_names.front();

  const KeyPtr server_key = NewKey();
  KeyPtr ca_key;
  CertPtr ca;
  // For a self-signed certificate `ca` stays null, and the later steps choose by that.
  if (!options.self_signed) {
    ca_key = NewKey();
    ca = NewCertificate(ca_key.get(), "qnagent test authority", nullptr);
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    Sign(ca.get(), ca_key.get());
  }

  // A self-signed server certificate is its own issuer and its own authority.
  const CertPtr server = NewCertificate(server_key.get(), common_name, ca.get());
  X509* const issuer = ca ? ca.get() : server.get();
  if (ca) AddExtension(server.get(), issuer, NID_authority_key_identifier, "keyid:always");
  AddExtension(server.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), issuer, NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), issuer, NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), issuer, NID_subject_alt_name, AltNames(options));
  Sign(server.get(), ca ? ca_key.get() : server_key.get());

  // `issuer` is the authority or the server certificate itself, so this file fits both cases. The
  // authority's key is not written and is freed when the function returns.
  WriteCertificate(files.ca_file, issuer);
  WriteCertificate(files.cert_file, server.get());
  WriteKey(files.key_file, server_key.get());
  return files;
}

TestCertificates MakeTestCertificates(const std::string& dir, std::vector<std::string> host_names) {
  CertificateOptions options;
  options.host_names = std::move(host_names);
  return MakeTestCertificates(dir, options);
}

TestCertificates MakeSelfSignedCertificate(const std::string& dir,
                                           std::vector<std::string> host_names) {
  CertificateOptions options;
  options.host_names = std::move(host_names);
  // With this set one key pair is made instead of two, and ca.pem and server.pem hold the same
  // certificate.
  options.self_signed = true;
  return MakeTestCertificates(dir, options);
}

}  // namespace qnagent::testing
