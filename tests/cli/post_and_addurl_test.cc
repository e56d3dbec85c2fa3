#include <httplib.h>

#include <mutex>
#include <thread>

#include "cli/cli_fixture.h"

namespace qnagent::testing {
namespace {

// A plain HTTP server that remembers the last request and answers every
// path with a fixed UTF-8 text and no line end.
class EchoServer {
 public:
  // Mixes non-ASCII text, a CRLF and a missing final newline, so the exact comparison with the
  // program's output fails if it converts the text, rewrites line ends or adds a newline.
  static constexpr char kReply[] = "回应 ok\r\n第二行 ✓";

  EchoServer() {
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        bodies_.push_back(request.body);
      }
      response.status = request.path == "/fail" ? 500 : request.path == "/missing" ? 404 : 200;
      response.set_content(kReply, "text/plain; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::string> bodies_;
};

// Each test gets a new fixture object and so a server with empty lists, which the test that
// expects no request relies on.
class PostTest : public CliTest {
 protected:
  EchoServer server_;
};

TEST_F(PostTest, SendsTheFieldsInOrderAndPrintsTheResponseUnchanged) {
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> fields;
    std::string body;
  };
  // A field splits at its first "=": "note=a=b&c" has the name "note" and the value "a=b&c", sent
  // as "a%3Db%26c". Empty names and values still keep their "=".
  const Case cases[] = {
      {"fields and a query string",
       "/echo/form?x=1&y=%E4%B8%AD",
       {"user=张三", "note=a=b&c", "empty=", "blank=1 2", "=nameless"},
       "user=%E5%BC%A0%E4%B8%89&note=a%3Db%26c&empty=&blank=1+2&=nameless"},
      {"no fields", "/plain", {}, ""},
      {"an error status still gives its text", "/fail", {"a=1"}, "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"post", server_.url(c.target)};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const ProgramResult run = Qnagent(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, EchoServer::kReply);
    EXPECT_EQ(run.err, "");
    // Stops before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(server_.targets().empty());
    EXPECT_EQ(server_.targets().back(), c.target);
    EXPECT_EQ(server_.bodies().back(), c.body);
  }
}

TEST_F(PostTest, AnArgumentWithoutEqualsSignSendsNothing) {
  const ProgramResult run = Qnagent({"post", server_.url("/x"), "a=1", "lonely"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("qnagent: post: field 2 is not NAME=VALUE (not repeated here"))
      << run.err;
  EXPECT_EQ(run.err.find("lonely"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Try 'qnagent --help'."), std::string::npos) << run.err;
  EXPECT_TRUE(server_.targets().empty());
}

TEST_F(PostTest, PostsOverVerifiedTls) {
  // The test server answers any path; what matters is the trust decision.
  const std::string url = idp_->base_url() + "/anything";
  EXPECT_EQ(Qnagent({"post", url, "a=1"}).exit_code, 0);
  const ProgramResult untrusted = QnagentBare({"post", url, "a=1"});
  EXPECT_EQ(untrusted.exit_code, 3);
  EXPECT_TRUE(untrusted.err.starts_with("qnagent: error ")) << untrusted.err;
}

// Words that a command line parser could take for lists ("[a,b]") or for
// list syntax left over reach every command exactly as typed: the user name
// posted, the URLs joined, the setting stored and read back (and named in
// the error for an unknown setting), the field posted, the entity id sent.
TEST_F(PostTest, WordsThatLookLikeListsReachEveryCommandAsTyped) {
  struct Case {
    std::string word;
    std::string encoded;  // as a form value (names are sent as they are)
  };
  const Case cases[] = {
      {"[a]", "%5Ba%5D"}, {"[a,b]", "%5Ba%2Cb%5D"}, {"[]", "%5B%5D"},
      {"x]", "x%5D"},     {"a,b", "a%2Cb"},         {"[a", "%5Ba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    idp_->clear_requests();
    const ProgramResult login =
        Qnagent({"login", c.word, "--password-stdin", "--entity-id", c.word}, kPassword);
    EXPECT_NE(login.exit_code, 2) << login.err;
    EXPECT_EQ(SentField(0, "name"), c.word);
    EXPECT_EQ(SentField(0, "entityId"), c.word);

    const ProgramResult joined = Qnagent({"addurl", c.word, c.word});
    EXPECT_EQ(joined.exit_code, 0) << joined.err;
    EXPECT_EQ(joined.out, c.word + "/" + c.word + "\n");

    // Not an address: only --force stores it.
    ASSERT_EQ(Qnagent({"config", "set", "--force", "serverUri", c.word}).exit_code, 0);
    EXPECT_NE(ReadConfig().find("ServerUri=" + c.word + "\n"), std::string::npos) << ReadConfig();
    const ProgramResult got = Qnagent({"config", "get", "serverUri"});
    EXPECT_EQ(got.out, c.word + "\n") << got.err;
    const ProgramResult unknown = Qnagent({"config", "get", c.word});
    EXPECT_TRUE(unknown.err.starts_with("qnagent: unknown setting \"" + c.word + "\";"))
        << unknown.err;

    const ProgramResult posted = Qnagent({"post", server_.url("/words"), c.word + "=" + c.word});
    EXPECT_EQ(posted.exit_code, 0) << posted.err;
    ASSERT_FALSE(server_.bodies().empty());
    EXPECT_EQ(server_.bodies().back(), c.word + "=" + c.encoded);
  }
}

TEST(AddUrlTest, PrintsTheJoinedUrlAndANewline) {
  struct Case {
    const char* url1;
    const char* url2;
    const char* printed;
  };
  // Exactly one slash joins the parts whether both bring one or neither does; two empty parts give
  // an empty line without a slash.
  const Case cases[] = {
      {"https://a.example/", "/path", "https://a.example/path\n"},
      {"https://a.example", "path", "https://a.example/path\n"},
      {"", "", "\n"},
      {"http://例子.测试/", "路径", "http://例子.测试/路径\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url1) + " | " + c.url2);
    const ProgramResult run =
        RunProgram(kProgram, {"addurl", c.url1, c.url2}, "", CleanEnvironment());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.printed);
  }
}

// --fail takes a status of 400 or above for an error, as curl's does: exit
// 3, nothing printed. Without it the reply is printed whatever the status.
TEST_F(PostTest, FailMakesAnErrorStatusAnError) {
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {{"/plain", 200}, {"/missing", 404}, {"/fail", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ProgramResult run = Qnagent({"post", "--fail", server_.url(c.target), "a=1"});
    if (c.status < 400) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, EchoServer::kReply);
      continue;
    }
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qnagent: post: the server answered with HTTP status " +
                           std::to_string(c.status) + "\n");
    // -v's trace and --fail both read the posts' status.
    const ProgramResult traced = Qnagent({"-v", "post", server_.url(c.target), "--fail"});
    EXPECT_EQ(traced.exit_code, 3) << traced.err;
  }
}

// On a terminal the reply ends with a line break, so that the prompt that
// follows starts a line of its own; to a pipe it is unchanged (see above).
TEST_F(PostTest, OnATerminalTheReplyEndsWithALineBreak) {
  // script(1) runs it on a terminal of its own and copies what it showed.
  const ProgramResult run = RunProgram(
      "/usr/bin/script",
      {"-qec", std::string(kProgram) + " post " + server_.url("/plain") + " a=1", "/dev/null"}, "",
      CleanEnvironment());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The terminal shows "\n" as "\r\n".
  EXPECT_EQ(run.out, "回应 ok\r\r\n第二行 ✓\r\n");
}

}  // namespace
}  // namespace qnagent::testing
