#include "outside/settings_file/file_store.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "outside/settings_file/settings_file.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raised_error.h"
#include "support/temp_folder.h"

namespace qnagent::outside {
namespace {

namespace fs = std::filesystem;

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempFolder("file-store"); }
  void TearDown() override { fs::remove_all(dir_); }

  Text PathOf(const std::string& name) const { return FromUtf8((dir_ / name).string()); }

  static void Put(const Text& path, const std::string& bytes) {
    testing::WriteBytes(ToUtf8(path), bytes);
  }
  static std::string Get(const Text& path) { return testing::ReadBytes(ToUtf8(path)); }
  std::vector<std::string> Entries() const { return testing::FolderEntries(dir_); }

  fs::path dir_;
};

void ExpectFileAccessError(const std::optional<AutomationError>& error, std::string_view action,
                           const Text& path, std::string_view cause) {
  ASSERT_TRUE(error) << "no error from the " << action;
  EXPECT_EQ(error->number(), static_cast<int32_t>(SettingsFailure::kFileAccess));
  EXPECT_EQ(error->source(), kSettingsFileSource);
  EXPECT_EQ(ToUtf8(error->description()),
            "cannot " + std::string(action) + " " + ToUtf8(path) + ": " + std::string(cause));
}

TEST_F(FileStoreTest, ReadsWholeFileOrReportsItAbsent) {
  const Text path = PathOf("data");
  std::string big(100000, 'x');
  big[77777] = '\0';
  Put(path, big);
  std::string bytes = "stale";
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(bytes, big);

  EXPECT_FALSE(ReadWholeFile(PathOf("missing"), bytes));
  // A "folder" that is a plain file holds nothing either.
  EXPECT_FALSE(ReadWholeFile(path + u"/inside", bytes));
}

TEST_F(FileStoreTest, ReadOfAFolderRaisesNamingThePath) {
  fs::create_directory(dir_ / "folder");
  const Text path = PathOf("folder");
  std::string bytes;
  ExpectFileAccessError(testing::RaisedBy([&] { ReadWholeFile(path, bytes); }), "read", path,
                        "Is a directory");
}

TEST_F(FileStoreTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
  const Text path = PathOf("config.ini");
  Put(path, "old");
  ASSERT_EQ(chmod(ToUtf8(path).c_str(), 0640), 0);
  ReplaceFileAtomically(path, "new content");
  EXPECT_EQ(Get(path), "new content");
  struct stat info {};
  ASSERT_EQ(stat(ToUtf8(path).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});

  ReplaceFileAtomically(PathOf("fresh.ini"), "");
  EXPECT_EQ(Get(PathOf("fresh.ini")), "");
}

TEST_F(FileStoreTest, NewFilesArePrivateWhateverTheUmask) {
  const mode_t old_mask = umask(022);
  const Text path = PathOf("config.ini");
  {
    FileLock lock(path);
    ReplaceFileAtomically(path, "secret");
  }
  umask(old_mask);
  for (const char* name : {"config.ini", "config.ini.lock"}) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

// A replaced file keeps its mode, less any write right of group and others,
// and its owner only when that is the writer or root: root replacing a file
// that another user planted keeps it for itself. The lock file made beside
// an existing file is private to its maker, whatever that file's mode.
TEST_F(FileStoreTest, ReplacementKeepsOnlyATrustedOwnerAndNoWriteForOthers) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0 for the test's own user
    mode_t replaced_mode;
  };
  const Case cases[] = {
      {"private", 0600, 0, 0600},
      {"readable by all", 0644, 0, 0644},
      {"writable by group", 0660, 0, 0640},
      {"writable by all", 0666, 0, 0644},
      {"another user's", 0640, 65534, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && geteuid() != 0) continue;  // only root may give files away
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const Text path = PathOf("config.ini");
    Put(path, "old");
    if (c.owner != 0) {
      ASSERT_EQ(chown(ToUtf8(path).c_str(), c.owner, c.owner), 0);
    }
    ASSERT_EQ(chmod(ToUtf8(path).c_str(), c.mode), 0);
    {
      FileLock lock(path);
      ReplaceFileAtomically(path, "new");
    }
    EXPECT_EQ(Get(path), "new");
    struct Expected {
      const char* name;
      mode_t mode;
    };
    for (const Expected& e :
         {Expected{"config.ini", c.replaced_mode}, Expected{"config.ini.lock", 0600}}) {
      SCOPED_TRACE(e.name);
      struct stat info {};
      ASSERT_EQ(stat((dir_ / e.name).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, geteuid());
      EXPECT_EQ(info.st_mode & 07777, e.mode);
    }
  }
}

// Run as an ordinary user (as "nobody" when the tests run as root), with
// files planted by another uid: a settings file or its folder that anyone but
// this user or root owns, or that group or others may write, is refused for
// reads and writes alike, naming the reason. Nothing above the folder is
// judged.
TEST_F(FileStoreTest, FilesAnotherUserCouldHavePlantedAreRefused) {
  const bool root = geteuid() == 0;
  constexpr uid_t kCaller = 65534;   // who reads and writes, when run as root
  constexpr uid_t kPlanter = 64023;  // a user of no account
  // The cases' folders are reached through this one.
  fs::permissions(dir_, fs::perms(0755));
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;  // kCaller for the caller's own
    bool file_there;
    mode_t file_mode;
    uid_t file_owner;
    const char* cause;  // empty when trusted; FOLDER stands for the folder
  };
  const Case cases[] = {
      {"private folder and file", 0700, kCaller, true, 0600, kCaller, ""},
      {"readable by all", 0755, kCaller, true, 0644, kCaller, ""},
      {"no file yet", 0700, kCaller, false, 0, kCaller, ""},
      {"root's file", 0755, kCaller, true, 0644, 0, ""},
      {"root's folder", 0755, 0, true, 0644, kCaller, ""},
      {"file writable by group", 0700, kCaller, true, 0620, kCaller,
       "group or others may write it"},
      {"file writable by others", 0700, kCaller, true, 0602, kCaller,
       "group or others may write it"},
      {"another user's file", 0755, kCaller, true, 0644, kPlanter,
       "it belongs to another user (uid 64023)"},
      {"folder writable by group", 0770, kCaller, true, 0600, kCaller,
       "group or others may write its folder FOLDER"},
      {"sticky folder writable by all", 01777, 0, true, 0600, kCaller,
       "group or others may write its folder FOLDER"},
      {"sticky folder, no file yet", 01777, 0, false, 0, kCaller,
       "group or others may write its folder FOLDER"},
      {"another user's folder", 0755, kPlanter, true, 0644, kCaller,
       "its folder FOLDER belongs to another user (uid 64023)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("case" + std::to_string(index++));
    fs::create_directory(folder);
    const Text path = FromUtf8((folder / "config.ini").string());
    if (c.file_there) Put(path, "[Profile]\n");
    const auto owner = [](uid_t uid) { return uid == kCaller ? geteuid() : uid; };
    if (!root && (owner(c.folder_owner) != geteuid() || owner(c.file_owner) != geteuid())) {
      continue;  // only root may plant files as others
    }
    if (root) {
      ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
      if (c.file_there) {
        ASSERT_EQ(chown(ToUtf8(path).c_str(), c.file_owner, c.file_owner), 0);
      }
    }
    if (c.file_there) {
      ASSERT_EQ(chmod(ToUtf8(path).c_str(), c.file_mode), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    const std::string result = testing::InChild([&]() -> std::string {
      if (root && (setgroups(0, nullptr) != 0 || setgid(kCaller) != 0 || setuid(kCaller) != 0)) {
        return "cannot become another user";
      }
      std::string report;
      try {
        std::string bytes;
        ReadWholeFile(path, bytes);
        report = "read|";
      } catch (const AutomationError& error) {
        report = ToUtf8(error.description()) + "|";
      }
      try {
        WriteTarget(path);
        return report + "write";
      } catch (const AutomationError& error) {
        return report + ToUtf8(error.description());
      }
    });
    std::string cause = c.cause;
    if (const size_t at = cause.find("FOLDER"); at != std::string::npos) {
      cause.replace(at, 6, folder.string());
    }
    const std::string file = ToUtf8(path);
    EXPECT_EQ(result, cause.empty() ? "read|write"
                                    : "cannot read " + file + ": " + cause + "|cannot write " +
                                          file + ": " + cause);
  }
}

TEST_F(FileStoreTest, WriteTargetFollowsOnlyTrustedLinks) {
  fs::create_directory(dir_ / "real");
  Put(PathOf("real/config.ini"), "old");
  fs::create_symlink("real/config.ini", dir_ / "relative.ini");
  fs::create_symlink(dir_ / "relative.ini", dir_ / "chain.ini");
  fs::create_symlink(dir_ / "real" / "not-yet.ini", dir_ / "dangling.ini");
  EXPECT_EQ(WriteTarget(PathOf("plain.ini")), PathOf("plain.ini"));
  EXPECT_EQ(WriteTarget(PathOf("relative.ini")), PathOf("real/config.ini"));
  EXPECT_EQ(WriteTarget(PathOf("chain.ini")), PathOf("real/config.ini"));
  EXPECT_EQ(WriteTarget(PathOf("dangling.ini")), PathOf("real/not-yet.ini"));

  ReplaceFileAtomically(WriteTarget(PathOf("chain.ini")), "new");
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.ini"));
  EXPECT_EQ(Get(PathOf("real/config.ini")), "new");

  fs::create_symlink("loop.ini", dir_ / "loop.ini");
  ExpectFileAccessError(testing::RaisedBy([&] { WriteTarget(PathOf("loop.ini")); }), "write",
                        PathOf("loop.ini"), "Too many levels of symbolic links");

  if (geteuid() == 0) {
    ASSERT_EQ(lchown((dir_ / "relative.ini").c_str(), 65534, 65534), 0);
    ExpectFileAccessError(testing::RaisedBy([&] { WriteTarget(PathOf("chain.ini")); }), "write",
                          PathOf("chain.ini"), "it is a symbolic link owned by another user");
  }
}

// A planted lock link must not create or open the file it names.
TEST_F(FileStoreTest, LockRefusesALinkAndAnythingButARegularFile) {
  fs::create_symlink(dir_ / "victim", dir_ / "config.ini.lock");
  ASSERT_EQ(mkfifo((dir_ / "fifo.ini.lock").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* cause;
  };
  for (const Case& c : {Case{"config.ini", "its lock file is a symbolic link"},
                        Case{"fifo.ini", "its lock file is not a regular file"}}) {
    SCOPED_TRACE(c.name);
    ExpectFileAccessError(testing::RaisedBy([&] { FileLock lock(PathOf(c.name)); }), "lock",
                          PathOf(c.name), c.cause);
  }
  EXPECT_FALSE(fs::exists(dir_ / "victim"));
}

// A FIFO is refused at once instead of waiting for a writer, a device that
// never ends and a file past the limit instead of being read whole.
TEST_F(FileStoreTest, ReadRefusesSpecialAndOversizedFiles) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  std::ofstream(dir_ / "huge", std::ios::binary).close();
  fs::resize_file(dir_ / "huge", kMaxStoredFileBytes + 1);
  struct Case {
    const char* name;
    const char* cause;
  };
  for (const Case& c :
       {Case{"fifo", "it is not a regular file"}, Case{"zero", "it is not a regular file"},
        Case{"huge", "it is larger than 16 MiB"}}) {
    SCOPED_TRACE(c.name);
    const std::string result = testing::InChild([&]() -> std::string {
      alarm(10);  // a read that waits fails the test instead of hanging it
      try {
        std::string bytes;
        ReadWholeFile(PathOf(c.name), bytes);
        return "read without error";
      } catch (const AutomationError& error) {
        return ToUtf8(error.description());
      }
    });
    EXPECT_EQ(result, "cannot read " + ToUtf8(PathOf(c.name)) + ": " + c.cause);
  }
  // The limit itself is allowed.
  fs::resize_file(dir_ / "huge", kMaxStoredFileBytes);
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(PathOf("huge"), bytes));
  EXPECT_EQ(bytes.size(), kMaxStoredFileBytes);
}

TEST_F(FileStoreTest, LeftoverTemporaryFilesOfThatFileAreRemoved) {
  const Text path = PathOf("config.ini");
  for (const char* name :
       {"config.ini.tmp-123-0123456789abcdef", "config.ini.tmp-9-ffffffffffffffff",
        "config.ini.tmp-notes", "config.ini.tmp-1-0123", "other.ini.tmp-1-0123456789abcdef"}) {
    Put(PathOf(name), "x");
  }
  RemoveLeftoverTemporaryFiles(path);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.ini.tmp-1-0123", "config.ini.tmp-notes",
                                                 "other.ini.tmp-1-0123456789abcdef"}));
}

TEST_F(FileStoreTest, FailuresNameThePathAndLeaveNothingBehind) {
  struct Case {
    std::string path;
    std::string cause;
  };
  Put(PathOf("plain"), "x");
  for (const Case& c : {Case{"missing/config.ini", "No such file or directory"},
                        Case{"plain/config.ini", "Not a directory"}}) {
    SCOPED_TRACE(c.path);
    const Text path = PathOf(c.path);
    ExpectFileAccessError(testing::RaisedBy([&] { ReplaceFileAtomically(path, "data"); }), "write",
                          path, c.cause);
    ExpectFileAccessError(testing::RaisedBy([&] { FileLock lock(path); }), "lock", path, c.cause);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

// Another process asks for the lock this one holds: it must wait until the
// lock is released, and then get it. The child is forked before the lock is
// taken: a forked copy of the holder's descriptor would share its lock.
TEST_F(FileStoreTest, LockExcludesOtherProcessesUntilReleased) {
  const Text path = PathOf("config.ini");
  int go[2];
  int got[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(got), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    close(got[0]);
    char signal = 0;
    if (read(go[0], &signal, 1) != 1) _exit(1);
    try {
      FileLock theirs(path);
      _exit(write(got[1], "L", 1) == 1 ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  close(go[0]);
  close(got[1]);
  auto lock = std::make_unique<FileLock>(path);
  ASSERT_EQ(write(go[1], "G", 1), 1);
  pollfd waiting{got[0], POLLIN, 0};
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

// A lock that another process keeps (as `flock -s config.ini.lock` in a
// script would) delays a writer only so long: the lock is then refused,
// naming the lock file, and taken at once when it is let go.
TEST_F(FileStoreTest, ALockHeldElsewhereIsWaitedForThenRefused) {
  const Text path = PathOf("config.ini");
  const std::string lock_file = ToUtf8(path) + ".lock";
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(held[0]);
    const int fd = open(lock_file.c_str(), O_RDONLY | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(held[1], "H", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(held[1]);
  char signal = 0;
  ASSERT_EQ(read(held[0], &signal, 1), 1);
  close(held[0]);

  const auto start = std::chrono::steady_clock::now();
  const std::string result = testing::InChild([&]() -> std::string {
    alarm(120);  // a lock that waits without end fails the test instead of hanging it
    try {
      FileLock lock(path);
      return "locked";
    } catch (const AutomationError& error) {
      return ToUtf8(error.description());
    }
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(result, "cannot lock " + ToUtf8(path) + ": another program has held its lock file " +
                        lock_file + " for 10 seconds");
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_NO_THROW(FileLock{path});
}

}  // namespace
}  // namespace qnagent::outside
