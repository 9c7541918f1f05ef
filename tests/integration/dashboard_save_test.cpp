// The dashboard save action in this process: data files, their age-based
// deletion, saves that run at the same time, and topic creation against a
// fake cluster administrator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/settings.hpp"
#include "hub/actions.hpp"
#include "kafka/admin.hpp"
#include "kafka/shared.hpp"
#include "support/console_lines.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The port is part of each data file name: with 8123 the topic prices maps to
// ./strandix/views/data/prices_8123.csv, as the checkFiletime test spells out.
constexpr int kPort = 8123;

// Each test runs in a fresh working folder holding the data folder.
class DataFiles : public ::testing::Test {
 protected:
  // The save code works with relative paths, so moving into a fresh temporary folder keeps each
  // test's files apart; the published address carries kPort, the same port data_file_name is
  // given.
  void SetUp() override {
    folder_ = testsupport::make_temp_dir("strandix-save");
    old_folder_ = fs::current_path();
    fs::current_path(folder_);
    fs::create_directories(hub::kDataFolder);
    settings::publish_strandix_address("127.0.0.1", kPort);
  }
  // The old directory comes back before the folder is removed, and the error_code overload keeps a
  // failed removal from throwing during teardown.
  void TearDown() override {
    fs::current_path(old_folder_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static std::string data_file(const std::string& topic) { return hub::data_file_name(topic, kPort); }

  // Moves the file's modification time back, so deletefiles sees it as that old: 3 hours against a
  // limit of 2 is too old, 1 hour is not.
  static void age(const std::string& path, hours by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }

  fs::path folder_;
  fs::path old_folder_;
};

// Splits on newlines with no empty entry after a trailing one, so a file holding a header and two
// rows gives three lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The rows are separated by ";", the fifth argument is the file number and the last the highest
// number. Number 1 creates the file with the header, 2 is below 3 and appends only the rows after
// the header, and 3 starts the file again with its header; the file's mode is 0644.
TEST_F(DataFiles, FirstSaveWritesTheHeaderLaterSavesAppendRowsAndTheLastNumberRestarts) {
  hub::doSave("prices", "Time,Price;1,10;2,20", nullptr, "24", "1", "", "", "3");
  EXPECT_EQ(testsupport::read_file(data_file("prices")), "Time,Price\n1,10\n2,20\n");
  hub::doSave("prices", "Time,Price;3,30", nullptr, "24", "2", "", "", "3");
  EXPECT_EQ(testsupport::read_file(data_file("prices")), "Time,Price\n1,10\n2,20\n3,30\n");
  hub::doSave("prices", "Time,Price;4,40", nullptr, "24", "3", "", "", "3");
  EXPECT_EQ(testsupport::read_file(data_file("prices")), "Time,Price\n4,40\n");
  EXPECT_EQ(fs::status(data_file("prices")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Sixteen threads save 2000 rows each under file number 1 with a highest number of 100, so no save
// restarts the file; the result must hold one header and each save's rows in one unbroken block,
// in any order of saves.
TEST_F(DataFiles, SavesAtTheSameTimeWriteOneHeaderAndKeepEachSavesRowsTogether) {
  constexpr int kSaves = 16;
  constexpr int kRowsPerSave = 2000;
  std::latch start(kSaves);
  std::vector<std::thread> saves;
  for (int s = 0; s < kSaves; ++s) {
    saves.emplace_back([s, &start] {
      std::string data = "Saver,Row";
      for (int r = 0; r < kRowsPerSave; ++r) data += ";" + std::to_string(s) + "," + std::to_string(r);
      // The data is built before the latch so that the threads enter doSave together.
      start.arrive_and_wait();
      hub::doSave("busy", data, nullptr, "24", "1", "", "", "100");
    });
  }
  for (auto& t : saves) t.join();

  const auto lines = lines_of(testsupport::read_file(data_file("busy")));
  ASSERT_EQ(lines.size(), 1u + kSaves * kRowsPerSave);
  EXPECT_EQ(lines[0], "Saver,Row");
  std::vector<bool> seen(kSaves, false);
  for (int block = 0; block < kSaves; ++block) {
    const std::string first = lines[1 + block * kRowsPerSave];
    const int saver = std::stoi(first.substr(0, first.find(',')));
    ASSERT_FALSE(seen[saver]) << "rows of save " << saver << " are split";
    seen[saver] = true;
    for (int r = 0; r < kRowsPerSave; ++r) {
      EXPECT_EQ(lines[1 + block * kRowsPerSave + r], std::to_string(saver) + "," + std::to_string(r));
    }
  }
}

TEST_F(DataFiles, OldFilesAreDeletedByAge) {
  testsupport::write_file(data_file("old"), "x\n");
  testsupport::write_file(data_file("young"), "x\n");
  // The logged age is 3h0m plus the seconds that passed since aging, which is why the pattern
  // accepts any seconds.
  age(data_file("old"), hours(3));
  age(data_file("young"), hours(1));

  testing::internal::CaptureStdout();
  hub::deletefiles("2");
  auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_FALSE(fs::exists(data_file("old")));
  EXPECT_TRUE(fs::exists(data_file("young")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Deleting old_8123\.csv which is 3h0m[0-9]+(\.[0-9]+)?s old)")))
      << lines[0];

  // A limit that is not a number is 0: everything older than now goes.
  hub::deletefiles("abc");
  EXPECT_FALSE(fs::exists(data_file("young")));
}

TEST_F(DataFiles, AMissingDataFolderIsLogged) {
  // Removing the top folder takes the data folder with it, and deletefiles then writes one ERROR
  // line.
  fs::remove_all("strandix");
  testing::internal::CaptureStdout();
  hub::deletefiles("1");
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR [deletefiles ")) << lines[0];
}

// The arguments are the hour limit, the topic, the file number and the highest number. At 4 of 5
// the file stays; at 5 of 5 it is deleted and the result keeps its relative name with exists
// false; at 9 of 5 the file is already gone.
TEST_F(DataFiles, CheckFiletimeKeepsTheFileBelowTheLastNumberAndDropsItFromThere) {
  testsupport::write_file(data_file("prices"), "h\n");
  EXPECT_TRUE(hub::checkFiletime("24", "prices", 4, 5).exists);
  EXPECT_TRUE(fs::exists(data_file("prices")));
  const hub::DataFile restarted = hub::checkFiletime("24", "prices", 5, 5);
  EXPECT_EQ(restarted.name, "./strandix/views/data/prices_8123.csv");
  EXPECT_FALSE(restarted.exists);
  EXPECT_FALSE(fs::exists(data_file("prices")));
  EXPECT_FALSE(hub::checkFiletime("24", "prices", 9, 5).exists);  // a missing file is no error
}

// From the data folder, ../outside would reach strandix/views/outside_8123.csv, so the file placed
// there must keep its content; checkFiletime returns an empty name.
TEST_F(DataFiles, TopicsThatAreNotPlainNamesMakeNoFile) {
  testsupport::write_file("strandix/views/outside_8123.csv", "keep\n");
  testing::internal::CaptureStdout();
  hub::doSave("../outside", "h;1", nullptr, "24", "1", "", "", "5");
  const hub::DataFile refused = hub::checkFiletime("24", "../outside", 9, 5);
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_EQ(testsupport::read_file("strandix/views/outside_8123.csv"), "keep\n");
  EXPECT_TRUE(refused.name.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO [doSave]",
                       "ERROR [doSave Topic is not a plain name, no data file written: ../outside]",
                       "ERROR [checkFiletime Topic is not a plain name, no data file written: ../outside]",
                   }));
}

// Records the topics it is asked to create; fails when told to.
class FakeAdmin : public kafka::ClusterAdmin {
 public:
  struct Created {
    std::string name;
    std::int32_t partitions;
    std::int16_t replication;
    bool operator==(const Created&) const = default;
  };
  // The log is a reference into the fixture's created_, so the fixture must outlive each admin;
  // every create_topic call returns the stored error, empty for success.
  explicit FakeAdmin(std::vector<Created>& log, std::string error) : log_(log), error_(std::move(error)) {}
  std::string create_topic(const std::string& name, std::int32_t partitions, std::int16_t replication) override {
    log_.push_back({name, partitions, replication});
    return error_;
  }
  std::string set_partition_count(const std::string&, std::int32_t) override { return {}; }
  kafka::TopicDescription describe_topic(const std::string&) override { return {}; }

 private:
  std::vector<Created>& log_;
  std::string error_;
};

class TopicCreation : public DataFiles {
 protected:
  // Replaces the producer configuration with an empty one and the administrator opener with one
  // that hands out FakeAdmin; TearDown undoes both.
  void SetUp() override {
    DataFiles::SetUp();
    saved_config_ = kafka::Mainproducerconfig;
    kafka::Mainproducerconfig = std::make_shared<kafka::Config>();
    // open_error_ and create_error_ are read at each open, so a test may change them between
    // calls.
    kafka::set_cluster_admin_opener([this](const std::string&, const kafka::Config&) {
      kafka::AdminOpenResult opened;
      if (open_error_.empty()) opened.admin = std::make_unique<FakeAdmin>(created_, create_error_);
      else opened.error = open_error_;
      return opened;
    });
  }
  void TearDown() override {
    // The opener is cleared first because its lambda captures this.
    kafka::set_cluster_admin_opener({});
    kafka::Mainproducerconfig = saved_config_;
    DataFiles::TearDown();
  }

  // A Save action list: the first record's action and topic, then the action record's 11 texts.
  static hub::TextList save_actions(const std::string& kafkatopic) {
    // Two leading texts and eleven for the action record: the action name sits at index 2 and the
    // Kafka topic text at index 7.
    return {"", "prices", "Save", "prices", "h;1", "", "24", kafkatopic, "0", "1", "invalid", "0", "5"};
  }

  // Polls up to 200 × 10 ms, since the file can appear after doAction has returned.
  void wait_for_file(const std::string& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(milliseconds(10));
  }

  std::vector<FakeAdmin::Created> created_;
  std::string create_error_;
  std::string open_error_;
  std::shared_ptr<kafka::Config> saved_config_;
};

TEST_F(TopicCreation, TheKafkaTopicTextNamesTopicAndPartitions) {
  struct Case {
    std::string kafkatopic;
    std::vector<FakeAdmin::Created> expected;
  };
  // A bare topic gets 3 partitions, a count that is not a number gives 0, and three parts or an
  // empty text create nothing; replication is 3 in each case and the file is written in every
  // case.
  const std::vector<Case> cases = {
      {"alerts,6", {{"alerts", 6, 3}}},
      {"alerts", {{"alerts", 3, 3}}},
      {"alerts,many", {{"alerts", 0, 3}}},
      {"a,b,c", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    created_.clear();
    fs::remove(data_file("prices"));
    hub::doAction(save_actions(c.kafkatopic), nullptr);
    EXPECT_EQ(created_, c.expected) << c.kafkatopic;
    wait_for_file(data_file("prices"));
    EXPECT_EQ(testsupport::read_file(data_file("prices")), "h\n1\n") << c.kafkatopic;
  }
}

TEST_F(TopicCreation, OtherActionsAndShortListsDoNothing) {
  hub::TextList other = save_actions("alerts");
  // The action name is matched with case, so "save" counts as another action; a list one text
  // short is ignored too.
  other[2] = "save";
  hub::doAction(other, nullptr);
  hub::TextList shorter = save_actions("alerts");
  shorter.pop_back();
  hub::doAction(shorter, nullptr);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(created_.empty());
  EXPECT_FALSE(fs::exists(data_file("prices")));
}

TEST_F(TopicCreation, FailuresAreLoggedAndTheResultIsAlwaysEmpty) {
  create_error_ = "Topic 'alerts' already exists.";
  testing::internal::CaptureStdout();
  // A create error comes back from the admin and is logged as WARN; a failed open is logged as
  // ERROR with no create call, so created_ keeps only the first call; the result is empty both
  // times.
  EXPECT_EQ(hub::createtopicsfast("alerts", 6, 3), "");
  open_error_ = "cluster not reachable";
  EXPECT_EQ(hub::createtopicsfast("alerts", 6, 3), "");
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, (std::vector<std::string>{"WARN [createtopicsfast - alerts - Topic 'alerts' already exists.]",
                                             "ERROR [createtopicsfast - cluster not reachable]"}));
  EXPECT_EQ(created_, (std::vector<FakeAdmin::Created>{{"alerts", 6, 3}}));
}

}  // namespace
