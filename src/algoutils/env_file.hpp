#pragma once
// Settings: the process environment first, then the `nolva.env` file.
// A key once taken from the file keeps its value until restart; keys added to
// the file later are picked up by the next read. The merged view lives in this
// process behind a lock, so reads from many threads never call setenv.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace algoutils {

// Parses `.env` text: KEY=VALUE lines, "#" comments, an optional `export `
// prefix, single- or double-quoted values (double quotes know \n, \t, \", \\),
// and " #" comments after an unquoted value. Lines without "=" are skipped.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

class EnvFile {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  // `environment` defaults to the process environment (getenv).
  explicit EnvFile(std::string path, EnvLookup environment = {});

  struct Read {
    bool file_ok = false;
    std::string error;  // why the file could not be read
    std::string value;
  };

  // Loads the file by the reading rule, then looks the key up. Logs nothing.
  Read read(const std::string& key);

 private:
  std::string path_;
  EnvLookup environment_;
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> from_file_;
};

// The process-wide reader of `nolva.env` in the working directory.
EnvFile& settings_file();

// The one way to read a setting: logs the read (password values masked) and
// returns the value, or the empty value when the file cannot be read.
std::string EnvFileVariable(const std::string& key);
// The same read on a given reader (tests point it at their own settings file).
std::string EnvFileVariable(EnvFile& file, const std::string& key);

// True for keys whose values never reach a log line.
bool is_secret_key(std::string_view key);

inline constexpr std::string_view kSecretMask = "********************";

// A text that is not a whole number counts as 0.
long long to_number(std::string_view text);

}  // namespace algoutils
