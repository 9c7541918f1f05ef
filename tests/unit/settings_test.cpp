/*
 * Exercises the env-file helpers: parse_env_text turns dotenv-style text into key and value pairs,
 * and EnvFile reads a key from an injected environment lookup before the file. The fixture backs
 * that lookup with a map, so each test sets the environment without changing the process's own.
 * Two smaller helpers are checked as well: which keys count as secret and how text becomes a
 * number.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "algoutils/env_file.hpp"
#include "support/process.hpp"

namespace {

using algoutils::EnvFile;
using algoutils::parse_env_text;

// Comment lines and lines without '=' are skipped, "export" is dropped, spaces are trimmed, quotes
// are removed and escapes undone, '#' ends only an unquoted value, a trailing CR is dropped, and
// only the first '=' splits.
TEST(EnvText, ParsesCommentsQuotesAndExportPrefixes) {
  const auto pairs = parse_env_text(
      "# a comment\n"
      "PLAIN=value\n"
      "export EXPORTED=yes\n"
      "  SPACED = padded  \n"
      "DOUBLE=\"with # hash and \\\"quote\\\"\"\n"
      "SINGLE='single $x'\n"
      "INLINE=abc # trailing comment\n"
      "EMPTY=\n"
      "WINDOWS=crlf\r\n"
      "no equals sign here\n"
      "EQUALS=a=b\n");
  const std::map<std::string, std::string> got(pairs.begin(), pairs.end());
  const std::map<std::string, std::string> want = {
      {"PLAIN", "value"},         {"EXPORTED", "yes"},     {"SPACED", "padded"},
      {"DOUBLE", "with # hash and \"quote\""}, {"SINGLE", "single $x"}, {"INLINE", "abc"},
      {"EMPTY", ""},              {"WINDOWS", "crlf"},     {"EQUALS", "a=b"},
  };
  EXPECT_EQ(got, want);
}

class EnvFileTest : public ::testing::Test {
 protected:
  std::string dir_ = testsupport::make_temp_dir("envfile");
  std::string path_ = dir_ + "/nolva.env";
  std::map<std::string, std::string> environment_;
  // The lambda captures this, so entries put in environment_ after construction are seen by later
  // reads.
  EnvFile file_{path_, [this](const std::string& k) -> std::optional<std::string> {
                  auto it = environment_.find(k);
                  if (it == environment_.end()) return std::nullopt;
                  return it->second;
                }};
};

TEST_F(EnvFileTest, EnvironmentWinsOverFile) {
  testsupport::write_file(path_, "KAFKA_ROOT=/from/file\nLOGSTREAMTOPIC=logs\n");
  environment_["KAFKA_ROOT"] = "/from/env";
  EXPECT_EQ(file_.read("KAFKA_ROOT").value, "/from/env");
  EXPECT_EQ(file_.read("LOGSTREAMTOPIC").value, "logs");
}

// A value already read is kept even after the file changes, while a key read for the first time
// comes from the file's current text.
TEST_F(EnvFileTest, ValueOnceReadStaysButNewKeysAreSeen) {
  testsupport::write_file(path_, "A=first\n");
  EXPECT_EQ(file_.read("A").value, "first");
  testsupport::write_file(path_, "A=second\nB=added later\n");
  EXPECT_EQ(file_.read("A").value, "first");
  EXPECT_EQ(file_.read("B").value, "added later");
}

// The file has to exist for any read: when it is missing, file_ok is false and the value is empty
// even though the environment has the key.
TEST_F(EnvFileTest, MissingFileIsAnErrorEvenWhenTheEnvironmentHasTheKey) {
  environment_["A"] = "env";
  const auto r = file_.read("A");
  EXPECT_FALSE(r.file_ok);
  EXPECT_EQ(r.value, "");
  EXPECT_NE(r.error.find("nolva.env"), std::string::npos);
}

TEST_F(EnvFileTest, MissingKeyIsEmpty) {
  testsupport::write_file(path_, "A=1\n");
  const auto r = file_.read("NOT_THERE");
  EXPECT_TRUE(r.file_ok);
  EXPECT_EQ(r.value, "");
}

TEST(SecretKeys, OnlyThePasswordsAreMasked) {
  for (const char* k : {"CLOUD_PASSWORD", "SMTP_PASSWORD", "SERVICE_PASSWORD"}) EXPECT_TRUE(algoutils::is_secret_key(k));
  // Matching is on the whole name, so a bare PASSWORD is not secret.
  for (const char* k : {"CLOUD_USERNAME", "KAFKA_ROOT", "PASSWORD"}) EXPECT_FALSE(algoutils::is_secret_key(k));
}

TEST(ToNumber, NonNumbersCountAsZero) {
  // Only a whole signed integer converts; a leading space, trailing letters or empty text all give
  // 0.
  const std::pair<const char*, long long> cases[] = {{"42", 42}, {"-7", -7}, {"", 0}, {"abc", 0}, {"12x", 0}, {" 5", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(algoutils::to_number(text), want) << text;
}

}  // namespace
