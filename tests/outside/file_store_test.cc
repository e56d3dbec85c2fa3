#include "outside/file_store.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "outside/settings_file.h"
#include "support/temp_folder.h"

namespace qnagent::outside {
namespace {

namespace fs = std::filesystem;

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempFolder("file-store"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The name may contain subfolders, as in real/config.ini; nothing is created here.
  Text PathOf(const std::string& name) const { return FromUtf8((dir_ / name).string()); }

  static void Put(const Text& path, const std::string& bytes) {
    std::ofstream(ToUtf8(path), std::ios::binary) << bytes;
  }
  static std::string Get(const Text& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(ToUtf8(path), std::ios::binary).rdbuf();
    return bytes.str();
  }

  // Names in the folder, to see what a replacement leaves behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Compares the entire description, for example "cannot lock <path>: Not a directory", so a change
// of wording in the store fails these tests.
void ExpectFileAccessError(const AutomationError& error, std::string_view action, const Text& path,
                           std::string_view cause) {
  EXPECT_EQ(error.number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
  EXPECT_EQ(error.source(), kSettingsFileSource);
  EXPECT_EQ(ToUtf8(error.description()),
            "cannot " + std::string(action) + " " + ToUtf8(path) + ": " + std::string(cause));
}

TEST_F(FileStoreTest, ReadsWholeFileOrReportsItAbsent) {
  const Text path = PathOf("data");
  // The size makes a read that stops after one small buffer visible, and the zero byte at 77777
  // catches code that treats the content as a C string.
  std::string big(100000, 'x');
  big[77777] = '\0';
  Put(path, big);
  // Old content must be replaced, not appended to.
  std::string bytes = "stale";
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(bytes, big);

  // Absence is a normal result, reported by false; an exception is kept for a path that exists but
  // can't be read, such as a folder.
  EXPECT_FALSE(ReadWholeFile(PathOf("missing"), bytes));
  // A "folder" that is a plain file holds nothing either.
  EXPECT_FALSE(ReadWholeFile(path + u"/inside", bytes));
}

TEST_F(FileStoreTest, ReadOfAFolderRaisesNamingThePath) {
  fs::create_directory(dir_ / "folder");
  const Text path = PathOf("folder");
  std::string bytes;
  try {
    ReadWholeFile(path, bytes);
    FAIL() << "no error";
  } catch (const AutomationError& error) {
    ExpectFileAccessError(error, "read", path, "Is a directory");
  }
}

TEST_F(FileStoreTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
  const Text path = PathOf("config.ini");
  Put(path, "old");
  // 0640 differs from the 0600 a new file gets, so a replacement that forgot to copy the mode
  // would be noticed.
  ASSERT_EQ(chmod(ToUtf8(path).c_str(), 0640), 0);
  ReplaceFileAtomically(path, "new content");
  EXPECT_EQ(Get(path), "new content");
  struct stat info {};
  ASSERT_EQ(stat(ToUtf8(path).c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});

  // With no earlier file there is no mode to copy, and empty content must still produce a file.
  ReplaceFileAtomically(PathOf("fresh.ini"), "");
  EXPECT_EQ(Get(PathOf("fresh.ini")), "");
}

TEST_F(FileStoreTest, ReplacementThroughALinkChangesItsTarget) {
  fs::create_directory(dir_ / "real");
  const Text target = PathOf("real/config.ini");
  Put(target, "old");
  fs::create_symlink(dir_ / "real" / "config.ini", dir_ / "link.ini");
  ReplaceFileAtomically(PathOf("link.ini"), "new");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(Get(target), "new");
}

TEST_F(FileStoreTest, FailuresNameThePathAndLeaveNothingBehind) {
  struct Case {
    std::string path;
    std::string cause;
  };
  // A plain file in the place of a folder makes writing and locking fail, although reading through
  // such a path merely reports absence.
  Put(PathOf("plain"), "x");
  for (const Case& c : {Case{"missing/config.ini", "No such file or directory"},
                        Case{"plain/config.ini", "Not a directory"}}) {
    SCOPED_TRACE(c.path);
    const Text path = PathOf(c.path);
    try {
      ReplaceFileAtomically(path, "data");
      ADD_FAILURE() << "no error from the replacement";
    } catch (const AutomationError& error) {
      ExpectFileAccessError(error, "write", path, c.cause);
    }
    try {
      FileLock lock(path);
      ADD_FAILURE() << "no error from the lock";
    } catch (const AutomationError& error) {
      ExpectFileAccessError(error, "lock", path, c.cause);
    }
  }
  // Neither attempt may create the missing folder.
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

// Another process asks for the lock this one holds: it must wait until the
// lock is released, and then get it. The child is forked before the lock is
// taken: a forked copy of the holder's descriptor would share its lock.
TEST_F(FileStoreTest, LockExcludesOtherProcessesUntilReleased) {
  const Text path = PathOf("config.ini");
  // go tells the child that the parent holds the lock; got tells the parent that the child
  // obtained it.
  int go[2];
  int got[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(got), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the child kept its own copy of the write end, its read would never see end of file should
    // the parent die.
    close(go[1]);
    close(got[0]);
    char signal = 0;
    if (read(go[0], &signal, 1) != 1) _exit(1);
    try {
      FileLock theirs(path);
      // _exit skips the fixture's TearDown, which would delete the folder under the parent. The
      // lock goes when the process ends.
      _exit(write(got[1], "L", 1) == 1 ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  close(go[0]);
  // With this end closed, a child that dies early shows as a hang-up, and the one-byte read below
  // then fails.
  close(got[1]);
  // Held by pointer so that it can be released in mid-test; it must be taken before the go byte is
  // sent.
  auto lock = std::make_unique<FileLock>(path);
  ASSERT_EQ(write(go[1], "G", 1), 1);
  pollfd waiting{got[0], POLLIN, 0};
  // Zero means 300 ms passed in silence.
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "the other process got a held lock";
  lock.reset();
  EXPECT_EQ(poll(&waiting, 1, 10000), 1) << "the other process never got the released lock";
  char signal = 0;
  EXPECT_EQ(read(got[0], &signal, 1), 1);
  close(go[1]);
  close(got[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qnagent::outside
