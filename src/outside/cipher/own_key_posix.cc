// A user's own key on Linux and other POSIX systems: a random key kept in
// the Secret Service, or, where no keyring answers, in a key file that only
// the user can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "outside/cipher/cipher_primitives.h"
#include "outside/cipher/keyring_posix.h"
#include "outside/cipher/own_key.h"
#include "outside/cipher/text_cipher.h"
#include "outside/cipher/text_cipher_format.h"
#include "outside/common/temporary_file_name.h"
#include "outside/settings_file/file_store.h"

namespace qnagent::outside {
namespace {

// `cause` is an errno value, or 0.
AutomationError KeyFileFailed(const std::string& path, const std::string& what, int cause) {
  const std::string why = cause == 0 ? "" : std::string(" (") + std::strerror(cause) + ")";
  return AutomationError(
      static_cast<int32_t>(CipherFailure::kKeyUnusable), kTextCipherSource,
      FromUtf8("the cipher key is unusable: cannot create " + path + ": " + what + why));
}

// A key file's first line as this system writes it, or nothing.
std::optional<std::string> KeyLine(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!RawKeyBytes(line)) return std::nullopt;
  return line;
}

// Writes the key to a private temporary file and links it in under the key
// file's name: link() fails when the name is taken, so of two first writers
// exactly one key file wins, and no reader ever sees it half written.
// Returns the winner's key.
std::string CreateKeyFile(const Text& key_file, const std::string& key_line) {
  const std::string path = ToUtf8(key_file);
  const std::string temporary = ToUtf8(TemporaryFileName(key_file, getpid()));
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw KeyFileFailed(path, "cannot open a new file beside it", errno);
  const std::string bytes = key_line + "\n";
  const bool written =
      write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
      fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    throw KeyFileFailed(path, "cannot write it", saved);
  }
  const bool linked = link(temporary.c_str(), path.c_str()) == 0;
  const int link_errno = errno;
  unlink(temporary.c_str());
  if (linked) return key_line;
  if (link_errno != EEXIST) throw KeyFileFailed(path, "cannot link it in", link_errno);
  std::string existing;
  if (!ReadWholeFile(key_file, existing)) throw KeyFileFailed(path, "it vanished", 0);
  const auto line = KeyLine(existing);
  if (!line) throw KeyFileFailed(path, "another key file appeared there", 0);
  return *line;
}

OwnKey FromKeyring(const KeyringAnswer& answer) {
  if (!answer.answered) return {Text(), KeyKeeper::kNone, FromUtf8(answer.trouble)};
  if (answer.secret.empty() || !RawKeyBytes(answer.secret)) return {};
  return {FromUtf8(answer.secret), KeyKeeper::kKeyring, Text()};
}

}  // namespace

OwnKey FindOwnKey(const OwnKeyPlace& place) {
  if (place.key_file_present) return {};
  return FromKeyring(LookUpKeyringSecret(ToUtf8(place.folder)));
}

OwnKey MakeOwnKey(const OwnKeyPlace& place) {
  if (place.key_file_present) return {};
  // One maker at a time across processes: a second first writer finds the
  // first one's key instead of replacing it.
  const FileLock lock(WriteTarget(place.key_file));
  std::string bytes;
  if (ReadWholeFile(place.key_file, bytes)) {
    if (const auto line = KeyLine(bytes)) return {FromUtf8(*line), KeyKeeper::kPrivateFile, Text()};
  }
  const std::string folder = ToUtf8(place.folder);
  OwnKey found = FromKeyring(LookUpKeyringSecret(folder));
  if (!found.key.empty()) return found;
  const std::string key_line = RawKeyText(RandomBytes(kKeySize));
  Text trouble = found.keyring_trouble;
  if (trouble.empty()) {
    const KeyringAnswer stored = StoreKeyringSecret(folder, key_line);
    if (stored.answered) return {FromUtf8(key_line), KeyKeeper::kKeyring, Text()};
    trouble = FromUtf8(stored.trouble);
  }
  return {FromUtf8(CreateKeyFile(place.key_file, key_line)), KeyKeeper::kPrivateFile, trouble};
}

Text ForgetOwnKey(const OwnKeyPlace& place) {
  const KeyringAnswer cleared = ClearKeyringSecret(ToUtf8(place.folder));
  return cleared.answered ? Text() : FromUtf8(cleared.trouble);
}

bool IsOwnKeyFile(const Text& key_file) {
  std::string bytes;
  struct stat status;
  return ReadWholeFile(key_file, bytes) && KeyLine(bytes) &&
         stat(ToUtf8(key_file).c_str(), &status) == 0 && status.st_uid == geteuid() &&
         (status.st_mode & 077) == 0;
}

}  // namespace qnagent::outside
