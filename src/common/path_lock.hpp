#pragma once
// One mutex per file path, for writers in this process that must take turns
// with a file (a data file's saves, an alert file's runs). Paths name the same
// lock when they name the same file relative to the working directory.
#include <filesystem>
#include <mutex>

namespace common {

// The lock of `path`, made at first use and kept for the life of the process.
std::mutex& path_lock(const std::filesystem::path& path);

}  // namespace common
