#ifndef QNAGENT_TESTS_SUPPORT_TEMP_FOLDER_H_
#define QNAGENT_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qnagent::testing {

// Creates a new, empty folder named `prefix` plus a unique suffix under the
// system's temporary folder. Throws std::runtime_error when it cannot.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder " + pattern);
  }
  return pattern;
}

// A temporary folder removed with everything in it when the scope ends,
// failed assertions included.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) : path_(MakeTempFolder(prefix)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_TEMP_FOLDER_H_
