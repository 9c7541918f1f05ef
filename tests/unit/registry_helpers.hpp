#pragma once
// Helpers of the registry tests: a fresh registry file per test (one process
// keeps every environment open, so files are never shared between tests), a
// console capture around one Opendb call, and direct reads of the store.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "nolvadb/nolvadb.hpp"
#include "nolvadb/store.hpp"
#include "support/process.hpp"

namespace regtest {

// A registry path in a fresh temporary folder.
inline std::string fresh_db(const std::string& prefix = "nolvadb") {
  return testsupport::make_temp_dir(prefix) + "/nolva.db";
}

inline std::string folder_of(const std::string& db) { return db.substr(0, db.rfind('/')); }

// Runs `f` with standard output sent to a file and returns what it printed.
template <class F>
std::string capture_stdout(F&& f) {
  std::fflush(stdout);
  char path[] = "/tmp/nolvadb-capture-XXXXXX";
  int fd = ::mkstemp(path);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  f();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  std::string text = testsupport::read_file(path);
  ::unlink(path);
  return text;
}

// Console lines as "LEVEL text" (time removed); bare lines unchanged. Lines of
// the settings reader (EnvFileVariable) are left out.
inline std::vector<std::string> console_lines(const std::string& text) {
  static const std::regex line_re(R"(^\[[^\]]*\] (INFO|WARN|ERROR) \[(.*)\]$)");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, line_re)) {
      if (m[2].str().starts_with("EnvFileVariable")) continue;
      out.push_back(m[1].str() + " " + m[2].str());
    } else {
      out.push_back(line);
    }
  }
  return out;
}

struct Call {
  nolvadb::DbResult result;
  std::vector<std::string> lines;
  std::string raw;  // everything printed, EnvFileVariable lines included
};

inline Call call(const std::string& db, std::string_view key, int code, std::string_view payload = "") {
  Call c;
  c.raw = capture_stdout([&] { c.result = nolvadb::Opendb(db, key, code, payload); });
  c.lines = console_lines(c.raw);
  return c;
}

// Result bytes only, console not captured.
inline std::string bytes(const std::string& db, std::string_view key, int code, std::string_view payload = "") {
  std::string out;
  capture_stdout([&] { out = nolvadb::Opendb(db, key, code, payload).bytes; });
  return out;
}

using Record = std::map<std::string, std::string>;

// Every bucket of the file with its keys, read straight from the store.
inline std::map<std::string, Record> dump(const std::string& db) {
  std::string error;
  auto env = nolvadb::store::open_env(db, error);
  std::map<std::string, Record> out;
  if (!env) return out;
  nolvadb::store::view(*env, [&](nolvadb::store::Txn& txn) {
    txn.for_each_bucket([](const std::string&) { return true; },
                        [&](const std::string& name, const nolvadb::store::Fields& f) {
                          Record& r = out[name];
                          for (const auto& [k, v] : f.items()) r[std::string(k)] = std::string(v);
                        });
  });
  return out;
}

// Buckets whose name contains `mark`.
inline std::map<std::string, Record> buckets_with(const std::string& db, std::string_view mark) {
  std::map<std::string, Record> out;
  for (auto& [name, r] : dump(db)) {
    if (name.find(mark) != std::string::npos) out.emplace(name, r);
  }
  return out;
}

// Writes keys straight into the store (records that the operations would not make).
inline void put_raw(const std::string& db, const std::string& bucket, const Record& keys) {
  std::string error;
  auto env = nolvadb::store::open_env(db, error);
  nolvadb::store::update(*env, [&](nolvadb::store::Txn& txn) {
    txn.create_bucket(bucket);
    for (const auto& [k, v] : keys) txn.put(bucket, k, v);
    return true;
  });
}

// Runs in `dir` (with an empty nolva.env, so settings come from the process
// environment) until destroyed; `env` entries are set meanwhile.
class InFolder {
 public:
  explicit InFolder(const std::string& dir, std::vector<std::pair<std::string, std::string>> env = {})
      : env_(std::move(env)) {
    char buf[4096];
    old_ = ::getcwd(buf, sizeof buf) ? buf : ".";
    if (!std::filesystem::exists(dir + "/nolva.env")) testsupport::write_file(dir + "/nolva.env", "# test\n");
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
    for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~InFolder() {
    for (const auto& [k, v] : env_) ::unsetenv(k.c_str());
    if (::chdir(old_.c_str()) != 0) std::abort();
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string old_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// Payloads.
inline nlohmann::ordered_json topic_fields(const std::string& topic) {
  return {{"Tavroalgokey", ""},     {"Tavrotoken", ""},      {"Companyname", "ACME"},
          {"Brokerhost", "kafka1"}, {"Brokerport", 9092},    {"Created", "2026-01-05T10:00:00+01:00"},
          {"Contactname", "Ann"},   {"Contactemail", "ann@acme.test"},
          {"Location", "Oslo"},     {"Description", "orders"}, {"Algotopic", topic},
          {"Replicationfactor", 3}, {"Partitions", 6},       {"Tavroalgoserver", ""},
          {"Tavromicroservice", ""}, {"Tavroport", 0},       {"Dependentvariable", "y"},
          {"Independentvariables", "x1,x2"}};
}

inline nlohmann::ordered_json subscribe_fields(const std::string& topic, const std::string& email) {
  return {{"Brokerhost", "kafka1"},   {"Brokerport", 9092},   {"Created", "2026-01-06T09:00:00+01:00"},
          {"Companyname", "Beta"},    {"Contactname", "Bo"},  {"Contactemail", email},
          {"Location", "Bergen"},     {"Description", "reads orders"}, {"Algotopic", topic},
          {"Groupid", ""},            {"Grouptopic", ""},     {"Producerid", ""}};
}

inline nlohmann::ordered_json group_fields(const std::string& name, const std::string& topic) {
  return {{"Companyname", "Gamma"},  {"Created", "2026-01-07T08:00:00+01:00"}, {"Location", "Rome"},
          {"Contactname", "Gio"},    {"Contactemail", "gio@gamma.test"},       {"Description", "group of readers"},
          {"Brokerhost", "kafka2"},  {"Brokerport", 9093},                    {"Algotopic", topic},
          {"Groupid", "GroupId-" + name}, {"Groupname", name}};
}

inline std::string create_topic(const std::string& db, const std::string& topic) {
  return bytes(db, topic, 51, topic_fields(topic).dump());
}

// The consumer identity of a subscription answer.
inline std::string subscribe(const std::string& db, const std::string& topic, const std::string& email) {
  const std::string answer = bytes(db, "ACME", 5, subscribe_fields(topic, email).dump());
  auto j = nlohmann::json::parse(answer, nullptr, false);
  if (!j.is_object()) return answer;
  return j.value("Consumerid", "");
}

}  // namespace regtest
