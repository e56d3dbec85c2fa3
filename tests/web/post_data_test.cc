#include "web/post_data.h"

#include <gtest/gtest.h>

#include "outside/built_in_components.h"
#include "outside/common/http_utility.h"
#include "outside/http/http_post_errors.h"
#include "support/fake_components.h"
#include "support/raised_error.h"

namespace qnagent::web {
namespace {

using outside::Transport;
using testing::EventLog;
using testing::FakeHttpScope;
using testing::LoggingProgIdScope;

class PostDataTest : public ::testing::Test {
 protected:
  // Registers the real components first, so a test that wraps none or only some of them still
  // finds the rest.
  void SetUp() override { outside::RegisterBuiltInComponents(); }
  EventLog log;
};

ObjectRef DictionaryOf(std::initializer_list<std::pair<Text, Variant>> fields) {
  ObjectRef dict = outside::NewKeyedDictionary();
  // Fields are put in list order, and the body assertions rely on that order.
  for (const auto& [name, value] : fields) outside::PutItem(*dict, name, value);
  return dict;
}

struct UrlCase {
  const char16_t* url;
  const char16_t* host;
  int32_t port;
  const char16_t* path;
  Transport transport;
};

TEST_F(PostDataTest, SplitsUrlsIntoWhatTheHttpComponentReceives) {
  const UrlCase cases[] = {
      {u"http://h", u"h", 80, u"/", Transport::kPlain},
      {u"https://h", u"h", 443, u"/", Transport::kTls},
      {u"HTTPS://h/a", u"h", 443, u"/a", Transport::kTls},
      {u"HtTp://h/a", u"h", 80, u"/a", Transport::kPlain},
      {u"https://h:8443/a/b?x=1", u"h", 8443, u"/a/b?x=1", Transport::kTls},
      {u"http://h:/a", u"h", 0, u"/a", Transport::kPlain},
      {u"http://h:80abc/a", u"h", 80, u"/a", Transport::kPlain},
      {u"http://h:81:99/a", u"h", 81, u"/a", Transport::kPlain},
      {u"h/a", u"h", 80, u"/a", Transport::kPlain},
      {u"h", u"h", 80, u"/", Transport::kPlain},
      {u"ftp://h/x", u"ftp", 0, u"//h/x", Transport::kPlain},
      {u"http://h?q=1", u"h", 80, u"/?q=1", Transport::kPlain},
      {u"http://h:81?x=1", u"h", 81, u"/?x=1", Transport::kPlain},
      {u"https://h:8443?x=1/y:2", u"h", 8443, u"/?x=1/y:2", Transport::kTls},
      {u"http://[::1]:81?x", u"[::1]", 81, u"/?x", Transport::kPlain},
      {u"http://[::1]?x:1", u"[::1]", 80, u"/?x:1", Transport::kPlain},
      {u"http://h/a@b", u"h", 80, u"/a@b", Transport::kPlain},
      {u"http://h?a@b", u"h", 80, u"/?a@b", Transport::kPlain},
      {u"https://h:8 443/a", u"h", 8443, u"/a", Transport::kTls},
      {u"", u"", 80, u"/", Transport::kPlain},
      {u"http://h/a?b=1#part", u"h", 80, u"/a?b=1", Transport::kPlain},
      {u"https://h#top", u"h", 443, u"/", Transport::kTls},
      {u"http://h:81#x/y", u"h", 81, u"/", Transport::kPlain},
      {u"https://[::1]:8443/x", u"[::1]", 8443, u"/x", Transport::kTls},
      {u"https://[::1]/x", u"[::1]", 443, u"/x", Transport::kTls},
      {u"http://[fe80::1:2]", u"[fe80::1:2]", 80, u"/", Transport::kPlain},
      {u"http://[::1]:81:99/a", u"[::1]", 81, u"/a", Transport::kPlain},
      {u"http://[::1]:/a", u"[::1]", 0, u"/a", Transport::kPlain},
      {u"http://[::1]x:81/a", u"[", 0, u"/a", Transport::kPlain},
      {u"http://[::1/a", u"[", 0, u"/a", Transport::kPlain},
      {u"http://h/[::1]:5", u"h", 80, u"/[::1]:5", Transport::kPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.url));
    FakeHttpScope http(log);
    const Variant reply = PostData(c.url, nullptr);
    ASSERT_EQ(http.calls.size(), 1u);
    EXPECT_EQ(http.calls[0].host, c.host);
    EXPECT_EQ(http.calls[0].port, c.port);
    EXPECT_EQ(http.calls[0].path, c.path);
    EXPECT_EQ(http.calls[0].transport, c.transport);
    EXPECT_EQ(http.calls[0].body, u"");
    EXPECT_EQ(reply, Variant(u"reply"));
  }
}

TEST_F(PostDataTest, AnAtSignBeforeThePathIsRefusedBeforeAnythingIsCreated) {
  // Each reads as another host to a standard URL parser than to the split.
  const char16_t* const urls[] = {
      u"http://127.0.0.1:8080@localhost:9090/p",
      u"https://user:secret@h/p",
      u"http://user@h",
      u"h:1@g?x=1",
      u"http://[::1]@h:81/",
      u"http://h:@/",
  };
  for (const char16_t* url : urls) {
    SCOPED_TRACE(ToUtf8(url));
    FakeHttpScope http(log);
    LoggingProgIdScope buffer(log, outside::kFormTextBufferProgId, "buffer",
                              outside::NewFormTextBuffer);
    const auto e = testing::RaisedBy([&] { PostData(url, DictionaryOf({{u"a", Variant(u"1")}})); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), 1001);
    EXPECT_EQ(e->source(), outside::kHttpPostSource);
    // Whatever stands before the "@" may be a password.
    EXPECT_EQ(e->description().find(u"secret"), Text::npos);
    EXPECT_TRUE(http.calls.empty());
    EXPECT_TRUE(log.empty()) << log.front();
  }
}

TEST_F(PostDataTest, PortOverflowFailsBeforeAnythingIsCreated) {
  FakeHttpScope http(log);
  LoggingProgIdScope buffer(log, outside::kFormTextBufferProgId, "buffer",
                            outside::NewFormTextBuffer);
  EXPECT_EQ(testing::ErrorNumberOf([] {
              PostData(u"http://h:99999999999/a", DictionaryOf({{u"a", Variant(u"1")}}));
            }),
            6);
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(PostDataTest, EncodesFieldsInOrderWithEscapedValuesAndRawNames) {
  FakeHttpScope http(log);
  const ObjectRef dict = DictionaryOf({{u"b", Variant(u"x y")},
                                       {u"a", Variant(static_cast<int16_t>(3))},
                                       {u"n&m", Variant(u"\u4e2d=&+")},
                                       {u"e", Variant()}});
  PostData(u"http://h/", dict);
  ASSERT_EQ(http.calls.size(), 1u);
  // Only values are escaped: the & in the name "n&m" stays, while the one in its value becomes
  // %26. An empty variant still writes its name and the equals sign.
  EXPECT_EQ(http.calls[0].body, u"b=x+y&a=3&n&m=%E4%B8%AD%3D%26%2B&e=");
  EXPECT_EQ(outside::ItemCount(*dict), 4);  // the caller's dictionary is untouched
}

TEST_F(PostDataTest, ValuesAreEscapedAsTheirUtf8Bytes) {
  struct Case {
    const char16_t* value;
    const char16_t* encoded;
  };
  const Case cases[] = {
      {u"az AZ09*-._~", u"az+AZ09*-._%7E"},
      {u"\u00e9", u"%C3%A9"},
      {u"\U0001F600!", u"%F0%9F%98%80%21"},
      {u"\xD800x", u"%EF%BF%BDx"},  // an unpaired surrogate is U+FFFD
      {u"x\xDC00", u"x%EF%BF%BD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outside::UrlEncode(c.value), c.encoded) << ToUtf8(c.value);
    EXPECT_EQ(outside::UrlEncodedSize(c.value), outside::UrlEncode(c.value).size())
        << ToUtf8(c.value);
  }
}

// The built-in dictionary, encoder and buffer together write the body
// without the members' calls; it must be the text those calls give.
TEST_F(PostDataTest, BuiltInComponentsWriteTheBodyTheMembersGive) {
  // `count` fields; from field `changes_at` on, `later` values instead.
  const auto many = [](size_t count, const Text& value, size_t changes_at = SIZE_MAX,
                       const Variant& later = Variant()) {
    ObjectRef dict = outside::NewKeyedDictionary();
    for (size_t i = 0; i < count; ++i) {
      outside::PutItem(*dict, FromUtf8("f" + std::to_string(i)),
                       i < changes_at ? Variant(value + FromUtf8(std::to_string(i))) : later);
    }
    return dict;
  };
  struct Case {
    const char* name;
    ObjectRef form;
  };
  const Case cases[] = {
      {"mixed values", DictionaryOf({{u"b", Variant(u"x y")},
                                     {u"a", Variant(static_cast<int16_t>(3))},
                                     {u"n&m", Variant(u"\u4e2d=&+")},
                                     {u"e", Variant()},
                                     {u"d", Variant(2.5)}})},
      {"surrogates", DictionaryOf({{u"s", Variant(u"\U0001F600\xD800"
                                                  u"a\xDC00")}})},
      {"one field", DictionaryOf({{u"only", Variant(u"1")}})},
      {"beyond the first room", many(300, u"v\u00e9 &/")},
      // Large bodies get their room from their first fields' escaping.
      {"a large form", many(20000, u"v\u00e9 &/")},
      {"a large form whose later values escape more",
       many(20000, u"ab", 300, Variant(u"\u4e2d\u6587 \U0001F600"))},
      {"a large form whose later values are numbers",
       many(20000, u"x", 300, Variant(static_cast<int16_t>(-32768)))},
      {"one long value", DictionaryOf({{u"a", Variant(Text(5000, u'\u4e2d'))},
                                       {u"b", Variant(static_cast<int32_t>(-7))}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text direct = EncodeForm(c.form);
    LoggingProgIdScope encoder(log, outside::kHttpUtilityProgId, "encoder",
                               outside::NewHttpUtility);
    EXPECT_EQ(direct, EncodeForm(c.form));
    EXPECT_FALSE(direct.empty());
  }
}

TEST_F(PostDataTest, AValueThatIsNoTextFailsAlikeOnBothWays) {
  const ObjectRef form =
      DictionaryOf({{u"a", Variant(u"1")}, {u"b", Variant(outside::NewKeyedDictionary())}});
  const auto error_of = [&] { return testing::ErrorNumberOf([&] { EncodeForm(form); }); };
  const int32_t direct = error_of();
  LoggingProgIdScope encoder(log, outside::kHttpUtilityProgId, "encoder", outside::NewHttpUtility);
  EXPECT_NE(direct, 0);
  EXPECT_EQ(error_of(), direct);
}

TEST_F(PostDataTest, EmptyBodiesForNoDictionaryAndForAnEmptyOne) {
  FakeHttpScope http(log);
  LoggingProgIdScope buffer(log, outside::kFormTextBufferProgId, "buffer",
                            outside::NewFormTextBuffer);
  PostData(u"http://h/", nullptr);
  EXPECT_EQ(log, (EventLog{"http created", "http post", "http released"}));
  log.clear();
  PostData(u"http://h/", outside::NewKeyedDictionary());
  // Clearing the log does not clear the recorded calls, so the second post is at index 1.
  EXPECT_EQ(http.calls.at(1).body, u"");
  EXPECT_EQ(log, (EventLog{"http created", "buffer created", "buffer.Open", "buffer.Close",
                           "buffer released", "http post", "http released"}));
}

TEST_F(PostDataTest, CreatesTheHttpComponentBeforeTheBodyAndReleasesEverything) {
  FakeHttpScope http(log);
  LoggingProgIdScope buffer(log, outside::kFormTextBufferProgId, "buffer",
                            outside::NewFormTextBuffer);
  LoggingProgIdScope encoder(log, outside::kHttpUtilityProgId, "encoder", outside::NewHttpUtility);
  PostData(u"http://h/", DictionaryOf({{u"a", Variant(u"1")}, {u"b", Variant(u"x")}}));
  EXPECT_EQ(http.calls.at(0).body, u"a=1&b=x");
  // Each value is encoded before anything of its field is written. The first field takes two
  // writes and the second three, the extra one being for the "&" between them. Encoder and buffer
  // are released before the post, so only the HTTP component is held while it runs.
  const EventLog expected = {
      "http created",      "buffer created",  "encoder created", "buffer.Open",
      "encoder.UrlEncode", "buffer.Write",    "buffer.Write",    "encoder.UrlEncode",
      "buffer.Write",      "buffer.Write",    "buffer.Write",    "buffer.Close",
      "encoder released",  "buffer released", "http post",       "http released"};
  EXPECT_EQ(log, expected);
}

// One failure to inject and the complete log it must leave. An empty member name means that no
// member of that component fails.
struct FailureCase {
  const char* name;
  bool fail_http_creation;
  bool fail_buffer_creation;
  std::string failing_buffer_member;
  std::string failing_encoder_member;
  EventLog expected;
};

TEST_F(PostDataTest, ErrorsPassThroughUnchangedAndReleaseWhatWasCreated) {
  const FailureCase cases[] = {
      {"http creation", true, false, "", "", {"http created"}},
      {"buffer creation", false, true, "", "", {"http created", "buffer created", "http released"}},
      {"encoding",
       false,
       false,
       "",
       "UrlEncode",
       {"http created", "buffer created", "encoder created", "buffer.Open", "encoder.UrlEncode",
        "encoder released", "buffer released", "http released"}},
      {"closing",
       false,
       false,
       "Close",
       "",
       {"http created", "buffer created", "encoder created", "buffer.Open", "encoder.UrlEncode",
        "buffer.Write", "buffer.Write", "buffer.Close", "encoder released", "buffer released",
        "http released"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    FakeHttpScope http(
        log, [](const testing::PostCall&) { return Text(); }, c.fail_http_creation);
    LoggingProgIdScope buffer(log, outside::kFormTextBufferProgId, "buffer",
                              outside::NewFormTextBuffer, c.failing_buffer_member,
                              c.fail_buffer_creation);
    LoggingProgIdScope encoder(log, outside::kHttpUtilityProgId, "encoder", outside::NewHttpUtility,
                               c.failing_encoder_member);
    const auto e = testing::RaisedBy([] {
      PostData(u"http://h/", DictionaryOf({{u"a", Variant(u"1")}}));
    });
    ASSERT_TRUE(e) << "no error";
    EXPECT_EQ(e->number(), 77);
    EXPECT_EQ(e->source(), u"Fake.Component");
    EXPECT_EQ(e->hresult(), 0x80040077u);
    EXPECT_EQ(log, c.expected);
    EXPECT_TRUE(http.calls.empty());
  }
}

TEST_F(PostDataTest, HttpFailureIsReportedOnceAndReleasesTheComponent) {
  int posts = 0;
  FakeHttpScope http(log, [&](const testing::PostCall&) -> Text {
    ++posts;
    throw testing::FakeError();
  });
  EXPECT_THROW(PostData(u"http://h/", nullptr), AutomationError);
  // A count of 2 would mean the failed post was tried again, which could submit a form twice.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(log.back(), "http released");
}

TEST_F(PostDataTest, AcceptsAnyObjectWithTheDictionaryMembers) {
  // A host's own dictionary, reached only through Count, Name and the
  // default member.
  class HostDictionary final : public Object {
   public:
    // An empty name is the default member, which looks a value up by field name, while Name takes
    // a position starting at 1. Any other member throws, so the test fails if the encoder comes to
    // need more than these three.
    Variant Invoke(TextView name, CallKind, std::span<Variant> args) override {
      if (name == u"Count") return Variant(u"2");  // a text count still converts
      if (name == u"Name") return args[0].ToInt32() == 1 ? Variant(u"k1") : Variant(u"k2");
      if (name.empty()) return args[0].ToText() == u"k1" ? Variant(true) : Variant(1.5);
      throw testing::FakeError();
    }
  };
  FakeHttpScope http(log);
  PostData(u"http://h/", std::make_shared<HostDictionary>());
  // The values convert by the automation text rules: the Boolean becomes "True" and the double
  // "1.5".
  EXPECT_EQ(http.calls.at(0).body, u"k1=True&k2=1.5");
}

}  // namespace
}  // namespace qnagent::web
