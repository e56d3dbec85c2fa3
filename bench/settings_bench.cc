// What one read of "config.ini" costs: the settings file component's read
// (open, one positioned read, close; no lock) beside the read it replaced
// (open, reads until end of file, close), and a whole clsConfig property
// read as the login makes it. The file is a realistic one of about 1 KiB.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/settings_file/ini_document.h"
#include "outside/settings_file/settings_file.h"
#include "settings/cls_config.h"

namespace qnagent {
namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qnagent-settings-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::ofstream file(fs::path(pattern) / "config.ini", std::ios::binary);
    file << "; qnagent settings\r\n[Profile]\r\n";
    for (const char* key : {"ServerUri", "DefaultAccount", "ServiceUrl", "AssistantUrl", "CrmUrl",
                            "CommUrl", "PatchUrl"}) {
      file << key << "=https://" << key << ".example.com/some/path/of/a/usual/length\r\n";
    }
    file << "RememberUserName=True\r\nRememberPassword=True\r\nLastUserName=alice\r\n"
            "LastPassword=v1:"
         << std::string(88, 'A')
         << "\r\nSSOUrl=https://sso.example.com\r\n[Version]\r\nCurrVersion=12\r\n";
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Folder(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

Text ConfigPath() { return FromUtf8((Folder() / "config.ini").string()); }

// The read as it was: a plain open, 16 KiB reads until one returns nothing.
bool ReadUntilEnd(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

void BM_ReadValue_Previous(benchmark::State& state) {
  const std::string path = ToUtf8(ConfigPath());
  for (auto _ : state) {
    std::string bytes;
    ReadUntilEnd(path, bytes);
    benchmark::DoNotOptimize(outside::IniDocument(std::move(bytes)).Find(u"Profile", u"SSOUrl"));
  }
}

void BM_ReadValue(benchmark::State& state) {
  auto settings = outside::NewSettingsFile();
  settings->SetPath(ConfigPath());
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings->ReadValue(u"Profile", u"SSOUrl", u""));
  }
}

void BM_ClsConfigSSOUrl(benchmark::State& state) {
  outside::RegisterBuiltInComponents();
  automation::SetAppPath(FromUtf8(Folder().string()));
  settings::clsConfig config;
  for (auto _ : state) benchmark::DoNotOptimize(config.SSOUrl());
}

BENCHMARK(BM_ReadValue_Previous);
BENCHMARK(BM_ReadValue);
BENCHMARK(BM_ClsConfigSSOUrl);

}  // namespace
}  // namespace qnagent

BENCHMARK_MAIN();
