// How the component's own text work scales: GetInputValue on large final
// pages beside a plain case-insensitive scan of the same text, and
// EncodeForm on forms of growing size. Both must stay linear: the time per
// MiB and per field is what bench/run compares between the sizes.
//
// Then the component's own steps of one login, each alone (BM_Step_*), so
// that a regression shows where: reading SSOUrl from config.ini, building
// the twelve-field form, encoding it, decoding the final page and reading
// its five fields into the result. And one thing that is not the
// component's but libcurl's: a new SSL_CTX, made for every new connection.

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "automation/creation.h"
#include "outside/common/keyed_dictionary.h"
#include "qnagent/web_request.h"
#include "settings/cls_config.h"
#include "web/login_idp.h"
#include "web/post_data.h"

namespace qnagent {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Filler rows look like the rest of a real final page: markup full of
// quotes, quoted names and value attributes that are not the ones sought,
// so neither search can skip through featureless text.
std::string FillerRow(size_t row) {
  const std::string n = std::to_string(row);
  return "<tr class=\"row\"><td>Item " + n + "</td><td><input type=\"hidden\" name=\"row" + n +
         "\" VALUE=\"v" + n + "-abcdefghij\"></td><td><a href=\"/item?id=" + n +
         "\">Details</a></td></tr>\n";
}

// The five hidden inputs of a successful login, as the last thing on the
// page before its closing tags.
std::string FinalForm() {
  return "<form method=\"post\" action=\"https://sp.example/acs\">\n"
         "<input type=\"hidden\" name=\"SAMLResponse\" value=\"PHNhbWw+YmVuY2g8L3NhbWw+\">\n"
         "<input type=\"hidden\" name=\"ssoToken\" value=\"tok-0123456789abcdef\">\n"
         "<input type=\"hidden\" name=\"checkTime\" value=\"20260101120000\">\n"
         "<input type=\"hidden\" name=\"cipherCode\" value=\"c0ffee\">\n"
         "<input type=\"hidden\" name=\"iv\" value=\"00112233445566778899aabbccddeeff\">\n"
         "</form>\n";
}

// An ASCII page of exactly `size` bytes whose login form sits at the end.
Text MakePage(size_t size) {
  const std::string head = "<html><head><title>Signing in</title></head><body><table>\n";
  const std::string tail = "</table>\n" + FinalForm() + "</body></html>\n";
  std::string page = head;
  for (size_t row = 0; page.size() + tail.size() < size; ++row) page += FillerRow(row);
  page.resize(size - tail.size(), ' ');
  page += tail;
  return FromUtf8(page);
}

const Text& Page(size_t size) {
  static std::map<size_t, Text> pages;
  auto [it, inserted] = pages.try_emplace(size);
  if (inserted) it->second = MakePage(size);
  return it->second;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// What a programmer writes without thinking about it: try every position,
// folding ASCII letter case on both sides. `needle` must be folded already.
size_t PlainFind(const Text& haystack, const Text& needle, size_t from) {
  if (needle.size() > haystack.size()) return Text::npos;
  const size_t last = haystack.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
    size_t j = 0;
    while (j < needle.size() && FoldAscii(haystack[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return i;
  }
  return Text::npos;
}

// The same three searches as GetInputValue, done with the plain scan.
Text PlainInputValue(const Text& page, const Text& name) {
  Text quoted = u"\"" + name + u"\"";
  for (char16_t& c : quoted) c = FoldAscii(c);
  const size_t p = PlainFind(page, quoted, 0);
  if (p == Text::npos) throw std::runtime_error("field missing");
  const size_t s = PlainFind(page, u"value=\"", p) + 7;
  const size_t e = page.find(u'"', s);
  return page.substr(s, e - s);
}

const Text kField = u"ssoToken";
const Text kExpected = u"tok-0123456789abcdef";

void BM_GetInputValue(benchmark::State& state) {
  const Text& page = Page(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Text value = web::GetInputValue(page, kField);
    benchmark::DoNotOptimize(value);
    if (value != kExpected) state.SkipWithError("GetInputValue found the wrong value");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainScan(benchmark::State& state) {
  const Text& page = Page(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Text value = PlainInputValue(page, kField);
    benchmark::DoNotOptimize(value);
    if (value != kExpected) state.SkipWithError("the plain scan found the wrong value");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A dictionary of `count` fields with values that need escaping, as the
// library's own dictionary holds them.
const ObjectRef& Form(int64_t count) {
  static std::map<int64_t, ObjectRef> forms;
  auto [it, inserted] = forms.try_emplace(count);
  if (inserted) {
    it->second = automation::CreateObject(outside::kDictionaryProgId);
    for (int64_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      outside::PutItem(*it->second, FromUtf8("field" + n), FromUtf8("value " + n + " & more/é"));
    }
  }
  return it->second;
}

void BM_EncodeForm(benchmark::State& state) {
  const ObjectRef& form = Form(state.range(0));
  for (auto _ : state) {
    Text body = web::EncodeForm(form);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- the steps of one login ----------------------------------------------

void BM_Step_ReadSSOUrl(benchmark::State& state) {
  settings::clsConfig config;
  for (auto _ : state) {
    Text url = config.SSOUrl();
    benchmark::DoNotOptimize(url);
  }
}

ObjectRef LoginForm() {
  ObjectRef form = automation::CreateObject(outside::kDictionaryProgId);
  for (const char16_t* name : {u"ReqID", u"act", u"signedInfo", u"needAuth"}) {
    outside::PutItem(*form, name, Text());
  }
  outside::PutItem(*form, u"kickout", Text(u"N"));
  outside::PutItem(*form, u"entityId", Text());
  outside::PutItem(*form, u"assertHashType", static_cast<int16_t>(3));
  outside::PutItem(*form, u"name", Text(u"demo"));
  outside::PutItem(*form, u"password", Text(u"demo-pass-2026"));
  for (const char16_t* name : {u"authCode", u"ydname", u"ydpassword"}) {
    outside::PutItem(*form, name, Text());
  }
  return form;
}

void BM_Step_NewLoginForm(benchmark::State& state) {
  for (auto _ : state) {
    ObjectRef form = LoginForm();
    benchmark::DoNotOptimize(form);
  }
}

void BM_Step_EncodeLoginForm(benchmark::State& state) {
  const ObjectRef form = LoginForm();
  outside::PutItem(*form, u"ReqID", Text(u"R0123456789abcdef01234567"));
  for (auto _ : state) {
    Text body = web::EncodeForm(form);
    benchmark::DoNotOptimize(body);
  }
}

// The final page of the test identity provider, in its size and shape.
std::string FinalPageBytes() {
  const std::string saml(1800, 'Q');
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>Redirecting</title>\n"
         "</head>\n<body onload=\"document.forms[0].submit()\">\n"
         "  <form method=\"post\" action=\"https://sp.invalid/acs\">\n"
         "    <input type=\"hidden\" name=\"SAMLResponse\" value=\"" +
         saml +
         "\">\n    <input type=\"hidden\" name=\"ssoToken\" "
         "value=\"ST-8ff7eb10326419efd1ec9e36003d2954\">\n"
         "    <input type=\"hidden\" name=\"checkTime\" value=\"1736017061086\">\n"
         "    <input type=\"hidden\" name=\"cipherCode\" "
         "value=\"e849103837cb907c6c72d960b5bb808a\">\n"
         "    <input type=\"hidden\" name=\"iv\" value=\"800db90ef8c42dd67e3c2b8be1956cf3\">\n"
         "    <noscript><input type=\"submit\" value=\"Continue\"></noscript>\n  </form>\n"
         "</body>\n</html>\n";
}

void BM_Step_DecodeFinalPage(benchmark::State& state) {
  const std::string bytes = FinalPageBytes();
  for (auto _ : state) {
    Text page = FromUtf8(bytes);
    benchmark::DoNotOptimize(page);
  }
}

void BM_Step_ReadResults(benchmark::State& state) {
  const Text page = FromUtf8(FinalPageBytes());
  for (auto _ : state) {
    ObjectRef result = automation::CreateObject(outside::kDictionaryProgId);
    for (const char16_t* field :
         {u"SAMLResponse", u"ssoToken", u"checkTime", u"cipherCode", u"iv"}) {
      outside::PutItem(*result, field, web::GetInputValue(page, field));
    }
    benchmark::DoNotOptimize(result);
  }
}

// What libcurl pays at every new connection before the handshake: it makes
// a fresh SSL_CTX for each (and frees it with the connection), where a
// client holding one context pays it once.
void BM_NewClientSslContext(benchmark::State& state) {
  for (auto _ : state) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
      state.SkipWithError("SSL_CTX_new failed");
      break;
    }
    SSL_CTX_free(context);
  }
}

BENCHMARK(BM_NewClientSslContext)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step_ReadSSOUrl);
BENCHMARK(BM_Step_NewLoginForm);
BENCHMARK(BM_Step_EncodeLoginForm);
BENCHMARK(BM_Step_DecodeFinalPage);
BENCHMARK(BM_Step_ReadResults);

BENCHMARK(BM_GetInputValue)
    ->Arg(64 * kKiB)
    ->Arg(kMiB)
    ->Arg(16 * kMiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainScan)->Arg(64 * kKiB)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeForm)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qnagent

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The settings the SSOUrl step reads, in a folder of their own.
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("qnagent-bench-text-" + std::to_string(getpid()));
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "config.ini") << "[Profile]\nSSOUrl=https://127.0.0.1:8443\n";
  qnagent::UseSettingsFolder(qnagent::FromUtf8(settings.string()));
  // Starting the component registers its built-in dictionary, form buffer
  // and URL encoder, which EncodeForm creates by name.
  qnagent::WebRequest start;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(settings);
  return 0;
}
