// The system's trust store, used when SSL_CERT_FILE is unset. The test
// authority is made part of it only inside a private mount namespace, where
// the system's certificate folder is replaced by a prepared copy: the test
// program runs itself there for one post, so the machine's own store is
// never changed. Namespaces need root; elsewhere the test says so and skips.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/http/http_post.h"
#include "outside/http/http_post_errors.h"
#include "outside/http/http_post_limits.h"
#include "qnagent/automation_error.h"
#include "support/local_servers.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace qnagent::outside {
namespace {

namespace fs = std::filesystem;

constexpr char kPortVariable[] = "QNAGENT_SYSTEM_TRUST_PORT";
constexpr char kExpectVariable[] = "QNAGENT_SYSTEM_TRUST_EXPECT";
constexpr char kReply[] = "trusted by the system";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exit status of `command` run by the shell.
int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside the namespace: one post with no SSL_CERT_FILE, which must succeed
// or be refused as the parent says.
void PostInsideTheNamespace(const char* port_text) {
  testing::ScopedEnv no_bundle("SSL_CERT_FILE", std::nullopt);
  const std::string expect = getenv(kExpectVariable) ? getenv(kExpectVariable) : "";
  Text host = u"127.0.0.1";
  int32_t port = std::atoi(port_text);
  Text path = u"/";
  try {
    const Text reply = NewHttpPost()->Post(host, port, path, u"a=1", Transport::kTls);
    EXPECT_EQ(expect, "trusted") << "the post succeeded";
    EXPECT_EQ(ToUtf8(reply), kReply);
  } catch (const AutomationError& error) {
    EXPECT_EQ(expect, "refused") << ToUtf8(error.description());
    EXPECT_EQ(error.number(), static_cast<int32_t>(HttpFailure::kTlsRejected));
  }
  CloseIdleHttpConnections();
}

TEST(SystemTrustTest, TheSystemFolderOrBundleDecidesAndNothingElse) {
  if (const char* port = getenv(kPortVariable)) return PostInsideTheNamespace(port);

  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->capath == nullptr || info->cainfo == nullptr) {
    GTEST_SKIP() << "this libcurl names no system certificate folder and bundle";
  }
  const fs::path folder = info->capath;
  const fs::path bundle = info->cainfo;
  if (bundle.parent_path() != folder) GTEST_SKIP() << "the system bundle lies outside its folder";
  if (geteuid() != 0 || RunShell("unshare -m --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "private mount namespaces are not allowed here (they need root): the "
                    "system trust store is not tested";
  }

  const testing::TempFolder work("qnagent-system-trust");
  const testing::TestCertificates certificates =
      testing::MakeTestCertificates((work.path() / "certs").string());
  testing::LocalServerOptions tls;
  tls.cert_file = certificates.cert_file;
  tls.key_file = certificates.key_file;
  testing::LocalServer server(
      [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kReply, "text/plain");
      },
      tls);
  const std::string test_ca = ReadFile(certificates.ca_file);

  struct Case {
    const char* name;
    bool authority_in_folder;  // a hashed file of its own in the folder
    bool authority_in_bundle;  // appended to the bundle
    bool hash_links;           // the folder is rehashed; without, no hash links at all
    const char* expect;
  };
  const Case cases[] = {
      {"hashed folder holding the authority", true, false, true, "trusted"},
      // Appended to the bundle by hand, as container images often do: it
      // is trusted behind the folder, as curl and OpenSSL's defaults trust it.
      {"hashed folder without it, bundle with it", false, true, true, "trusted"},
      {"hashed folder and bundle without it", false, false, true, "refused"},
      {"no hash links, bundle with it", false, true, false, "trusted"},
      {"no hash links, bundle without it", true, false, false, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = work.path() / ("store-" + std::to_string(&c - cases));
    fs::create_directory(copy);
    if (c.hash_links) {
      ASSERT_EQ(RunShell("cp -a " + Quoted(folder.string()) + "/. " + Quoted(copy.string())), 0);
    }
    // Removed first: the copied bundle may be a link into the real store.
    fs::remove(copy / bundle.filename());
    std::string bundle_text = ReadFile(bundle);
    if (c.authority_in_bundle) bundle_text += "\n" + test_ca;
    std::ofstream(copy / bundle.filename(), std::ios::binary) << bundle_text;
    if (c.authority_in_folder) fs::copy_file(certificates.ca_file, copy / "qnagent-test-ca.pem");
    if (c.hash_links) {
      ASSERT_EQ(RunShell("openssl rehash " + Quoted(copy.string()) + " >/dev/null 2>&1"), 0);
    }
    const std::string command =
        std::string(kPortVariable) + "=" + std::to_string(server.port()) + " " + kExpectVariable +
        "=" + c.expect +
        " unshare -m --propagation private sh -c 'mount --bind \"$0\" \"$1\" && "
        "exec \"$2\" --gtest_filter=SystemTrustTest.* >\"$3\" 2>&1' " +
        Quoted(copy.string()) + " " + Quoted(folder.string()) + " " +
        Quoted(fs::read_symlink("/proc/self/exe").string()) + " " +
        Quoted((work.path() / "child.log").string());
    EXPECT_EQ(RunShell(command), 0) << ReadFile(work.path() / "child.log");
  }
}

}  // namespace
}  // namespace qnagent::outside
