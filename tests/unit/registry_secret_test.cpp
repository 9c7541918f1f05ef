// Operation 30 (sync-secret), checkdbsecret, and the
// credentials at rest: sealed with crypto_secretbox under a key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "nolvadb/secretbox.hpp"
#include "nolvadb/secrets.hpp"
#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using nlohmann::json;
namespace sb = nolvadb::secretbox;

// The mask a configuration file holds in place of a real password: twenty asterisks, which
// operation 30 treats as "keep what is stored" once a value exists.
const std::string kMask = "********************";

// Builds the JSON object that operation 30 reads as its payload, so payload("A", "b") gives
// {"Key":"A","Value":"b"}; only Value is used, because the call's key argument names the setting.
std::string payload(const std::string& key, const std::string& value) {
  return json{{"Key", key}, {"Value", value}}.dump();
}

// Reads the sealed text the registry keeps for setting name (bucket name, key name) and opens it
// with the given key file; on failure it returns a marker text instead of stopping, so a mismatch
// in EXPECT_EQ shows its cause.
std::string stored_clear(const std::string& db, const std::string& name, const std::string& key_file) {
  const std::string stored = dump(db)[name][name];
  std::string error;
  auto key = sb::load_or_create_key(key_file, error);
  if (!key) return "no key: " + error;
  return sb::open(*key, stored).value_or("does not open");
}

// The cases show a value counts as masked when it holds a run of at least eight asterisks,
// wherever the run sits: seven in a row, or runs of three split by spaces, are ordinary values.
TEST(SecretMask, MaskedValues) {
  struct Case {
    std::string value;
    bool masked;
  };
  for (const Case& c : {Case{kMask, true}, Case{"********", true}, Case{"ab********cd", true},
                        Case{"*******", false}, Case{"*** *** ***", false}, Case{"", false},
                        Case{"real-secret", false}, Case{std::string(21, '*'), true}}) {
    EXPECT_EQ(sb::is_masked(c.value), c.masked) << c.value;
  }
}

// Replays successive service starts against one database: a real value is stored and returned, a
// masked value returns the stored one unchanged, and a new real value replaces it; after each
// start the stored text must be sealed and the secret must not reach the console.
TEST(SyncSecret30, FourStartSequence) {
  const std::string db = fresh_db();
  const std::string key_file = folder_of(db) + "/nolva.key";
  struct Start {
    const char* name;
    std::string file_value;
    std::string result;
    std::string stored;  // clear text of what the registry holds afterwards
  };
  const Start starts[] = {
      {"first start, real value", "s3cret-One", "s3cret-One", "s3cret-One"},
      {"second start, the mask", kMask, "s3cret-One", "s3cret-One"},
      {"third start, eight asterisks inside", "xx********yy", "s3cret-One", "s3cret-One"},
      {"fourth start, a new real value", "s3cret-Two", "s3cret-Two", "s3cret-Two"},
      {"seven asterisks are a value", "*******", "*******", "*******"},
  };
  // Rows run in order on the same database and depend on earlier rows: the second and third return
  // "s3cret-One" only because the first stored it.
  for (const auto& s : starts) {
    Call r = call(db, "CLOUD_PASSWORD", 30, payload("CLOUD_PASSWORD", s.file_value));
    EXPECT_EQ(r.result.bytes, s.result) << s.name;
    EXPECT_EQ(r.result.error, "") << s.name;
    // Only the open line is printed, whether the start wrote a value or kept the stored one.
    EXPECT_EQ(r.lines, std::vector<std::string>{"INFO Opendb nolvadb"}) << s.name;
    EXPECT_EQ(r.raw.find("s3cret"), std::string::npos) << s.name;  // never on the console
    EXPECT_TRUE(sb::is_sealed(dump(db)["CLOUD_PASSWORD"]["CLOUD_PASSWORD"])) << s.name;
    // The key file beside the database opens the stored value; the first write created it there.
    EXPECT_EQ(stored_clear(db, "CLOUD_PASSWORD", key_file), s.stored) << s.name;
  }
  // Repeated writes replace the one key in the setting's bucket and never add keys.
  EXPECT_EQ(dump(db)["CLOUD_PASSWORD"].size(), 1u);
}

// With nothing stored yet there is no earlier value to keep, so the mask itself is sealed, stored
// and returned, and a later masked start returns it again.
TEST(SyncSecret30, MaskAtTheVeryFirstStartIsStoredAndUsed) {
  const std::string db = fresh_db();
  EXPECT_EQ(bytes(db, "SMTP_PASSWORD", 30, payload("SMTP_PASSWORD", kMask)), kMask);
  EXPECT_EQ(stored_clear(db, "SMTP_PASSWORD", folder_of(db) + "/nolva.key"), kMask);
  EXPECT_EQ(bytes(db, "SMTP_PASSWORD", 30, payload("SMTP_PASSWORD", kMask)), kMask);
}

// Without a usable payload, operation 30 only reads: an unknown setting gives empty text and
// creates no bucket.
TEST(SyncSecret30, WithoutPayloadOnlyReads) {
  const std::string db = fresh_db();
  EXPECT_EQ(bytes(db, "CLOUD_USERNAME", 30), "");
  EXPECT_TRUE(dump(db).empty());
  bytes(db, "CLOUD_USERNAME", 30, payload("CLOUD_USERNAME", "alice"));
  // An empty text, text that is not JSON, and a JSON array all count as no payload, so the stored
  // "alice" comes back unchanged.
  for (const char* none : {"", "not json", "[]"}) EXPECT_EQ(bytes(db, "CLOUD_USERNAME", 30, none), "alice");
  // The key argument names the setting; the payload's Key is not used.
  EXPECT_EQ(bytes(db, "CLOUD_USERNAME", 30, payload("SOMETHING_ELSE", kMask)), "alice");
  // The payload's Key names no bucket, so no bucket is created under it.
  EXPECT_FALSE(dump(db).contains("SOMETHING_ELSE"));
}

// A value put in clear text is still returned by reads and by masked starts, and stays as it is;
// only a new real value rewrites it, and that write seals it.
TEST(SyncSecret30, ValueStoredInClearIsReadAndSealedAtTheNextWrite) {
  const std::string db = fresh_db();
  put_raw(db, "SERVICE_PASSWORD", {{"SERVICE_PASSWORD", "old-clear"}});
  EXPECT_EQ(bytes(db, "SERVICE_PASSWORD", 30), "old-clear");
  EXPECT_EQ(bytes(db, "SERVICE_PASSWORD", 30, payload("SERVICE_PASSWORD", kMask)), "old-clear");
  EXPECT_EQ(dump(db)["SERVICE_PASSWORD"]["SERVICE_PASSWORD"], "old-clear");  // a masked start writes nothing
  EXPECT_EQ(bytes(db, "SERVICE_PASSWORD", 30, payload("SERVICE_PASSWORD", "new-value")), "new-value");
  EXPECT_TRUE(sb::is_sealed(dump(db)["SERVICE_PASSWORD"]["SERVICE_PASSWORD"]));
  EXPECT_EQ(bytes(db, "SERVICE_PASSWORD", 30, payload("SERVICE_PASSWORD", kMask)), "new-value");
}

// Stores nine credential settings and a topic token, then checks that the listings and the raw
// database file contain none of the values, and that the key file and the database can be read and
// written by their owner only.
TEST(SecretsAtRest, RegistryFileHoldsNoCredentialOrTokenInClear) {
  const std::string db = fresh_db();
  const std::vector<std::pair<std::string, std::string>> creds = {
      {"SSL_CLIENT_CERT_FILE", "/etc/certs/client-cert-zq81.pem"},
      {"SSL_CLIENT_KEY_FILE", "/etc/certs/client-key-zq82.pem"},
      {"SSL_SERVER_CERT_FILE", "/etc/certs/ca-zq83.pem"},
      {"CLOUD_USERNAME", "cloud-user-zq84"},
      {"CLOUD_PASSWORD", "cloud-pass-zq85"},
      {"SMTP_USERNAME", "smtp-user-zq86"},
      {"SMTP_PASSWORD", "smtp-pass-zq87"},
      {"SERVICE_USERNAME", "service-user-zq88"},
      {"SERVICE_PASSWORD", "service-pass-zq89"},
  };
  for (const auto& [k, v] : creds) EXPECT_EQ(bytes(db, k, 30, payload(k, v)), v);
  // A masked second start returns each value, which proves each was stored before the file is
  // searched for it.
  for (const auto& [k, v] : creds) EXPECT_EQ(bytes(db, k, 30, payload(k, kMask)), v);
  auto t = topic_fields("algo");
  t["Tavroalgoserver"] = "https://algo.test";
  t["Tavrotoken"] = "algo-token-zq90";
  // Operation 51 registers a topic whose Tavrotoken has to be sealed like the settings.
  ASSERT_FALSE(bytes(db, "algo", 51, t.dump()).empty());
  // Listings do not show them either.
  for (int code : {8, 81, 82, 83, 9, 32, 321}) {
    const std::string listing = bytes(db, "", code);
    EXPECT_EQ(listing.find("algo-token-zq90"), std::string::npos) << code;
    for (const auto& [k, v] : creds) EXPECT_EQ(listing.find(v), std::string::npos) << code;
  }
  const std::string raw = testsupport::read_file(db);
  ASSERT_FALSE(raw.empty());
  for (const auto& [k, v] : creds) {
    EXPECT_EQ(raw.find(v), std::string::npos) << k;
    EXPECT_NE(raw.find(k), std::string::npos) << k;  // the setting's name is there, its value is not
  }
  EXPECT_EQ(raw.find("algo-token-zq90"), std::string::npos);

  const std::string key_file = folder_of(db) + "/nolva.key";
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // Permission bits 0600 give read and write to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string key_text = testsupport::read_file(key_file);
  // The key file is 64 lowercase hex digits and one more byte: a size of 65 and a first non-hex
  // character at index 64 show both.
  EXPECT_EQ(key_text.size(), 65u);
  EXPECT_EQ(key_text.find_first_not_of("0123456789abcdef"), 64u);
}

// NOLVA_KEY_FILE chooses where the key lives; the later blocks point it at a missing file, at a
// different key and at a path that cannot be created, and in each case no stored value is shown.
TEST(SecretsAtRest, KeyFileSettingWrongKeyAndMissingKey) {
  const std::string dir = testsupport::make_temp_dir("nolvadb-keys");
  const std::string db = dir + "/nolva.db";
  const std::string custom = dir + "/custom.key";
  {
    InFolder here(dir, {{"NOLVA_KEY_FILE", custom}});
    // With NOLVA_KEY_FILE set, the key is made at that path and not beside the database, as the
    // next two checks show.
    EXPECT_EQ(bytes(db, "CLOUD_PASSWORD", 30, payload("CLOUD_PASSWORD", "pw-custom")), "pw-custom");
  }
  EXPECT_TRUE(std::filesystem::exists(custom));
  EXPECT_FALSE(std::filesystem::exists(dir + "/nolva.key"));
  EXPECT_EQ(stored_clear(db, "CLOUD_PASSWORD", custom), "pw-custom");
  {
    // A missing key file is not made up just to read: nothing is revealed.
    InFolder here(dir, {{"NOLVA_KEY_FILE", dir + "/missing.key"}});
    Call r = call(db, "CLOUD_PASSWORD", 30, payload("CLOUD_PASSWORD", kMask));
    EXPECT_EQ(r.result.bytes, "");
    ASSERT_EQ(r.lines.size(), 2u);
    // The error line names the stat of the missing key file that failed.
    EXPECT_EQ(r.lines[1], "ERROR Opendb nolvadb - stat " + dir + "/missing.key: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing.key"));
  }
  {
    // Another key: the stored value does not open; nothing is revealed.
    testsupport::write_file(dir + "/other.key", std::string(64, 'a') + "\n");
    InFolder here(dir, {{"NOLVA_KEY_FILE", dir + "/other.key"}});
    Call r = call(db, "CLOUD_PASSWORD", 30, payload("CLOUD_PASSWORD", kMask));
    EXPECT_EQ(r.result.bytes, "");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1],
              "ERROR Opendb nolvadb - the stored value of CLOUD_PASSWORD does not open with the key file");
    // Neither the result nor the console holds the clear value.
    EXPECT_EQ(r.raw.find("pw-custom"), std::string::npos);
  }
  {
    // A key file that cannot be made: the value is used but never stored in clear,
    // and a topic with a token is not registered.
    InFolder here(dir, {{"NOLVA_KEY_FILE", dir + "/no-such-folder/k.key"}});
    Call r = call(db, "SMTP_PASSWORD", 30, payload("SMTP_PASSWORD", "pw-unkept"));
    // The given value is still returned for use even though it cannot be stored.
    EXPECT_EQ(r.result.bytes, "pw-unkept");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(r.lines[1].starts_with("ERROR Opendb nolvadb - create ")) << r.lines[1];
    // With no key, the setting is not written at all, not even in clear text.
    EXPECT_FALSE(dump(db).contains("SMTP_PASSWORD"));
    auto t = topic_fields("tok");
    t["Tavrotoken"] = "tok-unkept";
    Call c = call(db, "tok", 51, t.dump());
    // A topic that carries a token is quietly not registered: empty bytes, empty error and no
    // bucket.
    EXPECT_EQ(c.result.bytes, "");
    EXPECT_EQ(c.result.error, "");
    EXPECT_FALSE(dump(db).contains("TopicId-tok"));
  }
  // No value from the last block reached the database file.
  EXPECT_EQ(testsupport::read_file(db).find("unkept"), std::string::npos);
}

// secret_payload gives the same Key and Value object indented by one space, with the quote in the
// value escaped as JSON requires.
TEST(Checkdbsecret, PayloadIsIndentedNolvacompanyJson) {
  EXPECT_EQ(nolvadb::secret_payload("CLOUD_PASSWORD", "p\"w"),
            "{\n \"Key\": \"CLOUD_PASSWORD\",\n \"Value\": \"p\\\"w\"\n}");
}

// checkdbsecret runs the start sequence against nolva.db in the working folder, making the
// database and key there; a value with quotes round-trips unchanged.
TEST(Checkdbsecret, FourStartsOnNolvaDbInTheWorkingFolder) {
  const std::string dir = testsupport::make_temp_dir("nolvadb-creds");
  InFolder here(dir);
  struct Start {
    std::string value;
    std::string used;
  };
  const Start starts[] = {{"pw-\"quoted\"-1", "pw-\"quoted\"-1"},
                          {kMask, "pw-\"quoted\"-1"},
                          {"a********b", "pw-\"quoted\"-1"},
                          {"pw-2", "pw-2"}};
  for (const auto& s : starts) {
    std::string used;
    capture_stdout([&] { used = nolvadb::checkdbsecret("CLOUD_PASSWORD", s.value); });
    EXPECT_EQ(used, s.used) << s.value;
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/nolva.db"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/nolva.key"));
  // Every password used here starts with "pw-", so none of them is in the database file.
  EXPECT_EQ(testsupport::read_file(dir + "/nolva.db").find("pw-"), std::string::npos);
}

}  // namespace
