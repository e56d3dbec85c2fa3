// The key a remembered password is enciphered under, with the real keyring
// or none: each suite runs in the session tests/settings/CMakeLists.txt
// gives it (no bus; a bus with an unlocked gnome-keyring; a locked one; a
// bus with no keyring service).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/cipher/text_cipher.h"
#include "outside/cipher/text_cipher_format.h"
#include "settings/cipher_key.h"
#include "support/temp_folder.h"

namespace qnagent::settings {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The output of `command`, as a shell runs it.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A writer FirstWritersAtOnce starts: waits for the gate on descriptor 3 to
// close, enciphers its password in the folder and prints the text.
const bool kIsWriter = [] {
  const char* index = getenv("QNAGENT_OWN_KEY_WRITER");
  const char* folder = getenv("QNAGENT_OWN_KEY_WRITER_FOLDER");
  if (!index || !folder) return false;
  char go;
  if (read(3, &go, 1) != 0) _exit(3);
  try {
    const std::string text = ToUtf8(EncipherPassword(*outside::NewTextCipher(), FromUtf8(folder),
                                                     FromUtf8(std::string("password-") + index)));
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    _exit(0);
  } catch (const AutomationError& error) {
    fprintf(stdout, "%s", error.what());
    fflush(stdout);
    _exit(1);
  }
}();

class OwnKeyTest : public ::testing::Test {
 protected:
  Text Folder() const { return FromUtf8(folder_.path().string()); }
  fs::path KeyFile() const { return folder_.path() / "cipher.key"; }
  Text Encipher(const Text& plain) { return EncipherPassword(*cipher_, Folder(), plain); }
  Text Decipher(const Text& stored) { return DecipherPassword(*cipher_, Folder(), stored); }
  // The description of the cipher error deciphering `stored` raises.
  std::string RefusalOf(const Text& stored) {
    try {
      Decipher(stored);
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), static_cast<int32_t>(outside::CipherFailure::kCannotDecipher));
      return ToUtf8(error.description());
    }
    ADD_FAILURE() << "deciphered";
    return "";
  }
  // What a user who has never logged in with these settings stored.
  Text DefaultKeyText(const Text& plain) {
    return outside::SealWith(plain, u"TeQuRiVa", std::string(outside::kSaltSize, 's'),
                             std::string(outside::kNonceSize, 'n'));
  }

  // Encipherings by `count` fresh processes at once, each of its own
  // password; returns the stored texts in order. Fresh programs, not forks:
  // a fork of a process that has talked to the bus inherits its connection
  // half alive.
  std::vector<Text> FirstWritersAtOnce(int count) {
    int gate[2];
    EXPECT_EQ(pipe(gate), 0);
    const std::string folder_setting = "QNAGENT_OWN_KEY_WRITER_FOLDER=" + folder_.path().string();
    std::vector<std::string> environment = {folder_setting};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < count; ++i) {
      int out[2];
      EXPECT_EQ(pipe(out), 0);
      std::vector<std::string> own = environment;
      own.push_back("QNAGENT_OWN_KEY_WRITER=" + std::to_string(i));
      std::vector<char*> envp;
      for (std::string& variable : own) envp.push_back(variable.data());
      envp.push_back(nullptr);
      const pid_t child = fork();
      if (child == 0) {
        close(gate[1]);
        if (dup2(gate[0], 3) < 0 || dup2(out[1], 1) < 0) _exit(4);
        execle("/proc/self/exe", "own_key_test", nullptr, envp.data());
        _exit(5);
      }
      close(out[1]);
      children.emplace_back(child, out[0]);
    }
    close(gate[0]);
    close(gate[1]);  // all go at once
    std::vector<Text> texts;
    for (auto [child, fd] : children) {
      std::string text;
      char buffer[512];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
      }
      close(fd);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
      texts.push_back(FromUtf8(text));
    }
    return texts;
  }

  void ExpectAllDecipher(const std::vector<Text>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(ToUtf8(texts[i]));
      ASSERT_TRUE(texts[i].starts_with(u"v2:"));
      EXPECT_EQ(ToUtf8(Decipher(texts[i])), "password-" + std::to_string(i));
    }
  }

  testing::TempFolder folder_{"qnagent-own-key"};
  std::shared_ptr<outside::TextCipher> cipher_ = outside::NewTextCipher();
};

// No session bus at all, as on a server or in CI: the key goes to a
// private file, said out loud.
class OwnKeyWithoutBus : public OwnKeyTest {
 protected:
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("QNAGENT_KEYRING");
  }
};

TEST_F(OwnKeyWithoutBus, TheFirstEncipheringMakesAPrivateRandomKeyFile) {
  // Reading an old text makes no key.
  EXPECT_EQ(Decipher(DefaultKeyText(u"old")), u"old");
  EXPECT_FALSE(fs::exists(KeyFile()));

  const Text first = Encipher(u"pass-1");
  ASSERT_TRUE(first.starts_with(u"v2:")) << ToUtf8(first);
  struct stat status;
  ASSERT_EQ(stat(KeyFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  const std::string key = ReadFile(KeyFile());
  EXPECT_TRUE(key.starts_with("raw256:")) << key;
  EXPECT_EQ(key.size(), 7 + 44 + 1u);

  const Text second = Encipher(u"pass-2");
  EXPECT_EQ(ReadFile(KeyFile()), key) << "the key was made again";
  EXPECT_EQ(Decipher(first), u"pass-1");
  EXPECT_EQ(Decipher(second), u"pass-2");
  EXPECT_EQ(ProtectionOf(Folder(), second).protection, PasswordProtection::kPrivateKeyFile);
  EXPECT_EQ(ProtectionOf(Folder(), u"").protection, PasswordProtection::kNone);
}

TEST_F(OwnKeyWithoutBus, DefaultKeyTextsStillDecipherAndAreFlagged) {
  const Text old = DefaultKeyText(u"密码 old");
  EXPECT_EQ(ProtectionOf(Folder(), old).protection, PasswordProtection::kPublicDefaultKey);
  EXPECT_EQ(Decipher(old), u"密码 old");
  // The next write is under the user's own key, and the old text still reads
  // (a write that made the key but failed to store the text leaves it so).
  EXPECT_TRUE(Encipher(u"new").starts_with(u"v2:"));
  EXPECT_EQ(Decipher(old), u"密码 old");
  EXPECT_EQ(ProtectionOf(Folder(), old).protection, PasswordProtection::kPublicDefaultKey);
}

TEST_F(OwnKeyWithoutBus, AnAdministratorsKeyFileKeepsPrecedence) {
  struct Case {
    const char* name;
    std::string file;
    mode_t mode;
    const char16_t* form;
  };
  const Case cases[] = {
      {"a passphrase", "corporate key\n", 0600, u"v1:"},
      {"a random key others may read", "raw256:" + std::string(43, 'A') + "=\n", 0644, u"v2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(KeyFile(), std::ios::binary) << c.file;
    ASSERT_EQ(chmod(KeyFile().c_str(), c.mode), 0);
    const Text stored = Encipher(u"pw");
    EXPECT_TRUE(stored.starts_with(c.form)) << ToUtf8(stored);
    EXPECT_EQ(Decipher(stored), u"pw");
    EXPECT_EQ(ReadFile(KeyFile()), c.file);
    EXPECT_EQ(ProtectionOf(Folder(), stored).protection, PasswordProtection::kAdministratorKey);
  }
}

TEST_F(OwnKeyWithoutBus, FirstWritersAtOnceEndWithOneKey) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(KeyFile());
    const std::vector<Text> texts = FirstWritersAtOnce(6);
    ExpectAllDecipher(texts);
    // Only the key file and its lock are left beside the settings.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "cipher.key" || name == "cipher.key.lock") << name;
    }
  }
}

TEST_F(OwnKeyWithoutBus, AMissingOwnKeyIsToldAndNothingIsMade) {
  const Text stored = Encipher(u"pw");
  fs::remove(KeyFile());
  EXPECT_NE(RefusalOf(stored).find("this user's own key is not at hand: no session bus"),
            std::string::npos)
      << RefusalOf(stored);
  setenv("QNAGENT_KEYRING", "off", 1);
  EXPECT_NE(RefusalOf(stored).find("turned off (QNAGENT_KEYRING=off)"), std::string::npos)
      << RefusalOf(stored);
  EXPECT_FALSE(fs::exists(KeyFile()));
  // A "v1:" text under another key is refused without talk of own keys.
  std::ofstream(KeyFile()) << "another key\n";
  EXPECT_EQ(RefusalOf(DefaultKeyText(u"x")).find("own key"), std::string::npos);
}

// A session bus with gnome-keyring running and unlocked.
class OwnKeyInKeyring : public OwnKeyTest {
 protected:
  std::string KeyringEntry() {
    return CommandOutput("secret-tool lookup settings-folder '" + folder_.path().string() + "'");
  }
};

TEST_F(OwnKeyInKeyring, TheKeyLivesInTheKeyringNotInAFile) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me inside my session";
  const Text stored = Encipher(u"pw");
  ASSERT_TRUE(stored.starts_with(u"v2:")) << ToUtf8(stored);
  EXPECT_FALSE(fs::exists(KeyFile()));
  const std::string entry = KeyringEntry();
  EXPECT_TRUE(entry.starts_with("raw256:")) << entry;
  EXPECT_EQ(Decipher(stored), u"pw");
  EXPECT_EQ(Decipher(Encipher(u"pw2")), u"pw2");
  EXPECT_EQ(KeyringEntry(), entry) << "the key was made again";
  const ProtectionReport report = ProtectionOf(Folder(), stored);
  EXPECT_EQ(report.protection, PasswordProtection::kKeyring);
  EXPECT_EQ(report.trouble, u"");

  // Forgetting removes the entry; twice is fine.
  EXPECT_EQ(ForgetOwnKey(Folder()), u"");
  EXPECT_EQ(ForgetOwnKey(Folder()), u"");
  EXPECT_EQ(KeyringEntry(), "");
  EXPECT_NE(RefusalOf(stored).find("the keyring holds none"), std::string::npos);

  setenv("QNAGENT_KEYRING", "off", 1);
  EXPECT_TRUE(Encipher(u"pw").starts_with(u"v2:"));
  EXPECT_TRUE(fs::exists(KeyFile()));
  EXPECT_EQ(KeyringEntry(), "");
  unsetenv("QNAGENT_KEYRING");
}

TEST_F(OwnKeyInKeyring, FirstWritersAtOnceEndWithOneKey) {
  ExpectAllDecipher(FirstWritersAtOnce(6));
  EXPECT_FALSE(fs::exists(KeyFile()));
  EXPECT_EQ(ForgetOwnKey(Folder()), u"");
}

// gnome-keyring running, its collection locked with no one to unlock it.
TEST_F(OwnKeyInKeyring, ALockedKeyringIsToldApartAndAFileTakesOver) {
  const Text stored = Encipher(u"pw");
  ASSERT_TRUE(stored.starts_with(u"v2:"));
  ASSERT_EQ(std::system("dbus-send --session --dest=org.freedesktop.secrets --print-reply "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  EXPECT_NE(RefusalOf(stored).find("own key is not at hand: keyring locked"), std::string::npos)
      << RefusalOf(stored);
  EXPECT_EQ(ProtectionOf(Folder(), stored).trouble, u"keyring locked");

  testing::TempFolder other("qnagent-own-key");
  const Text elsewhere = FromUtf8(other.path().string());
  const Text made = EncipherPassword(*cipher_, elsewhere, u"pw");
  EXPECT_TRUE(fs::exists(other.path() / "cipher.key"));
  EXPECT_EQ(ProtectionOf(elsewhere, made).protection, PasswordProtection::kPrivateKeyFile);
}

// A session bus on which no keyring service is there or can be started.
class OwnKeyWithoutService : public OwnKeyTest {};

TEST_F(OwnKeyWithoutService, NoKeyringServiceIsToldApartAndAFileTakesOver) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me inside my session";
  const Text stored = Encipher(u"pw");
  EXPECT_TRUE(fs::exists(KeyFile()));
  fs::remove(KeyFile());
  EXPECT_NE(RefusalOf(stored).find("own key is not at hand: no keyring service"), std::string::npos)
      << RefusalOf(stored);
}

// A Secret Service that takes every call and answers none: each keyring
// call gives up after its bound, and the password is still remembered.
class OwnKeyWithSilentService : public OwnKeyTest {};

TEST_F(OwnKeyWithSilentService, ACallThatNeverReturnsIsCutOffAndAFileTakesOver) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run me inside my session";
  const auto start = std::chrono::steady_clock::now();
  const Text stored = Encipher(u"pw");
  // D-Bus itself would wait 25 seconds a call; generous against a loaded
  // machine, and still well short of that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(stored.starts_with(u"v2:"));
  EXPECT_TRUE(fs::exists(KeyFile()));
  fs::remove(KeyFile());
  EXPECT_NE(RefusalOf(stored).find("the keyring did not answer within 5 seconds"),
            std::string::npos);
}

}  // namespace
}  // namespace qnagent::settings
