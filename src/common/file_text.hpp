#pragma once
// Whole-file reads and complete writes on plain file descriptors.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The whole content of `path`, or nothing when it cannot be opened or read
// (a folder cannot be read).
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// Writes all of `text` to `fd`, retrying short writes; false on an error (errno tells).
bool write_all(int fd, std::string_view text);

}  // namespace common
