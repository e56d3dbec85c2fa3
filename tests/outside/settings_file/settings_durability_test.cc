// What a write does when the file system under "config.ini" gives out: full,
// or read-only as a whole. Each case runs in a child process with a mount
// namespace of its own, in which the test folder is a small tmpfs, so nothing
// is left mounted whatever happens. Where mounting is not allowed (no root,
// or a container without the capability), the cases are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "automation/module_state.h"
#include "outside/built_in_components.h"
#include "outside/settings_file/settings_file.h"
#include "settings/cls_config.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raised_error.h"
#include "support/temp_folder.h"

namespace qnagent::outside {
namespace {

namespace fs = std::filesystem;

constexpr char kSkip[] = "skip: ";

// Runs `body` in a child whose view of `folder` is a fresh tmpfs of 64 KiB,
// private to its owner as a settings folder must be, and returns what it reports (or kSkip and the
// reason when the mount is refused).
std::string InSmallFileSystem(const fs::path& folder, const std::function<std::string()>& body) {
  return testing::InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) {
      return std::string(kSkip) + "cannot make a mount namespace: " + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      return std::string(kSkip) + "cannot mount a small tmpfs: " + std::strerror(errno);
    }
    return body();
  });
}

// The names in `folder`, sorted, on one line.
std::string Entries(const fs::path& folder) {
  std::string joined;
  for (const std::string& name : testing::FolderEntries(folder)) {
    joined += (joined.empty() ? "" : " ") + name;
  }
  return joined;
}

// Takes every free block of the file system holding `path`.
bool FillUp(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string chunk(4096, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  const bool full = errno == ENOSPC;
  close(fd);
  return full;
}

// "NUMBER|DESCRIPTION" of what `call` raised, or "no error".
std::string ErrorOf(const std::function<void()>& call) {
  const auto error = testing::RaisedBy(call);
  return error ? std::to_string(error->number()) + "|" + ToUtf8(error->description()) : "no error";
}

class SettingsDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempFolder("settings-durability");
    file_ = dir_ / "config.ini";
    path_ = FromUtf8(file_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` on the small file system and skips the test when it cannot
  // be mounted here.
  void Expect(const std::function<std::string()>& body, const std::string& expected) {
    const std::string report = InSmallFileSystem(dir_, body);
    if (report.starts_with(kSkip)) GTEST_SKIP() << report.substr(sizeof kSkip - 1);
    EXPECT_EQ(report, expected);
  }

  fs::path dir_;
  fs::path file_;
  Text path_;
};

// The write that finds no room fails naming the file and the cause, leaves the
// file as it was and no temporary beside it, and a later write succeeds once
// there is room again.
TEST_F(SettingsDurabilityTest, FullDiskLeavesTheOldFileAndRaises) {
  Expect(
      [this] {
        auto settings = NewSettingsFile();
        settings->SetPath(path_);
        settings->WriteValue(u"Profile", u"SSOUrl", u"https://sso.example.test");
        settings->WriteValue(u"Profile", u"LastUserName", u"demo");
        const std::string before = testing::ReadBytes(file_);
        if (!FillUp(dir_ / "filler")) return std::string("could not fill the file system");
        const Text large(8000, u'v');
        std::string report =
            ErrorOf([&] { settings->WriteValue(u"Profile", u"ServerUri", large); }) + "\n";
        report += (testing::ReadBytes(file_) == before ? "old file intact" : "file changed") +
                  std::string("\n");
        report += Entries(dir_) + "\n";
        report += ToUtf8(settings->ReadValue(u"Profile", u"SSOUrl", u"")) + "\n";
        fs::remove(dir_ / "filler");
        settings->WriteValue(u"Profile", u"ServerUri", large);
        report += settings->ReadValue(u"Profile", u"ServerUri", u"") == large ? "written later"
                                                                              : "lost later";
        return report;
      },
      "1101|cannot write " + file_.string() +
          ": No space left on device\n"
          "old file intact\n"
          "config.ini config.ini.lock filler\n"
          "https://sso.example.test\n"
          "written later");
}

// A file system that turns read-only (a remount after an error, a locked-down
// share) refuses the write before touching anything; reading still works.
TEST_F(SettingsDurabilityTest, ReadOnlyFileSystemRefusesTheWriteAndKeepsTheFile) {
  for (const bool lock_file_present : {false, true}) {
    SCOPED_TRACE(lock_file_present ? "lock file present" : "no lock file yet");
    Expect(
        [&] {
          std::ofstream(file_, std::ios::binary) << "[Profile]\r\nSSOUrl=https://sso\r\n";
          if (lock_file_present) std::ofstream(file_.string() + ".lock");
          if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string(kSkip) + "cannot remount read-only: " + std::strerror(errno);
          }
          auto settings = NewSettingsFile();
          settings->SetPath(path_);
          std::string report =
              ErrorOf([&] { settings->WriteValue(u"Profile", u"SSOUrl", u"https://other"); });
          report += "\n" + ToUtf8(settings->ReadValue(u"Profile", u"SSOUrl", u""));
          report += "\n" + testing::ReadBytes(file_);
          return report;
        },
        "1101|cannot lock " + file_.string() +
            ": Read-only file system\n"
            "https://sso\n"
            "[Profile]\r\nSSOUrl=https://sso\r\n");
  }
}

// The same full disk met by the settings class writing the password: the
// settings file's error reaches the caller unchanged, says nothing of the
// password, and the password stored before still reads back.
TEST_F(SettingsDurabilityTest, FullDiskDuringAPasswordWriteKeepsTheStoredPassword) {
  Expect(
      [this] {
        RegisterBuiltInComponents();
        automation::SetAppPath(FromUtf8(dir_.string()));
        settings::clsConfig config;
        config.lastPassword(u"first-secret");
        if (!FillUp(dir_ / "filler")) return std::string("could not fill the file system");
        const Text second(4000, u's');
        const std::string error = ErrorOf([&] { config.lastPassword(second); });
        std::string report = error.substr(0, error.find('|')) + "\n";
        report += error.find("ssss") == std::string::npos ? "no password in the error\n"
                                                          : "password in the error\n";
        report += ToUtf8(config.lastPassword());
        return report;
      },
      "1101\nno password in the error\nfirst-secret");
}

}  // namespace
}  // namespace qnagent::outside
