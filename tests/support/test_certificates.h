#ifndef QNAGENT_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define QNAGENT_TESTS_SUPPORT_TEST_CERTIFICATES_H_

// Certificates for the tests' TLS servers on loopback: a fresh authority per
// call, so no test ever trusts anything beyond what it made itself.

#include <string>
#include <vector>

namespace qnagent::testing {

// PEM files written into `dir`: ca.pem, server.pem and server.key.
struct TestCertificates {
  std::string dir;
  // What a client must trust (for a self-signed certificate, the certificate
  // itself).
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

struct CertificateOptions {
  // Subject alternative names of the server certificate. A name that is an
  // IPv4 or IPv6 literal is written as an address entry, any other as a DNS
  // entry; the first name is also the common name.
  std::vector<std::string> host_names = {"localhost"};
  // Adds 127.0.0.1 and ::1 to the names. Off for a certificate that must not
  // match a loopback address.
  bool loopback_addresses = true;
  // A server certificate that signs itself, with no authority behind it.
  bool self_signed = false;
};

// Creates `dir` if needed and writes a new EC P-256 authority and a server
// certificate signed by it, valid from a day ago for a year. Throws
// std::runtime_error when a file cannot be written or OpenSSL refuses.
TestCertificates MakeTestCertificates(const std::string& dir, const CertificateOptions& options);

// The same for `host_names` plus 127.0.0.1 and ::1.
TestCertificates MakeTestCertificates(const std::string& dir,
                                      std::vector<std::string> host_names = {"localhost"});

// A self-signed server certificate for `host_names` plus the loopback
// addresses; `ca_file` names the certificate itself.
TestCertificates MakeSelfSignedCertificate(const std::string& dir,
                                           std::vector<std::string> host_names = {"localhost"});

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_TEST_CERTIFICATES_H_
