#ifndef QNAGENT_TESTS_SUPPORT_FILE_BYTES_H_
#define QNAGENT_TESTS_SUPPORT_FILE_BYTES_H_

// Files and folders as the tests see them: bytes and names, whatever the
// component under test makes of them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qnagent::testing {

// Replaces the file at `path` with `bytes`.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of the file at `path`; none when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// The names in `folder`, sorted, to see what a replacement leaves behind.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_FILE_BYTES_H_
