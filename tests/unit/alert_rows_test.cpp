// The alert file of a listing: which items become rows, and how a row is
// written and read back.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <latch>
#include <thread>
#include <string>
#include <vector>

#include "alerts/check_support.hpp"
#include "support/console_lines.hpp"
#include "support/process.hpp"

namespace {

using alerts::support::Json;
using namespace std::chrono;

// Builds one consumer item with every column the alert file writes; only the id, the last read and
// the creation time vary.
Json consumer(const std::string& id, const std::string& last_read, const std::string& created) {
  return Json{{"LastReadofTopic", last_read}, {"Brokerhost", "kafka1"},       {"Brokerport", 9092},
              {"Companyname", "Acme"},        {"Contactname", "Ann"},         {"Contactemail", "ann@acme.test"},
              {"Location", "Oslo"},           {"Description", "reads orders"}, {"Consumerid", id},
              {"Topic", "orders"},            {"CreatedOn", created},         {"Bytesread(Kb)", "0"},
              {"Producerid", "KXQ-P"}};
}

// Each test gets a fresh folder and a fixed clock, so day counts do not depend on the real date;
// TearDown removes the folder and ignores errors.
class AlertFile : public ::testing::Test {
 protected:
  void SetUp() override {
    where_.folder = testsupport::make_temp_dir("strandix-alert-rows");
    // 10:00 UTC on the 31st day after 29 February: a read on that day counts 30.
    where_.now = [] { return sys_days(2024y / March / 31) + hours(10); };
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(where_.folder, ignored);
  }

  alerts::Workspace where_;
};

// The limit is 30 days and rows keep listing order. Each count is one below the calendar-day
// difference: 31 January to 31 March is 60 days, written as 59. The at-limit read on 29 February
// counts 30, which is not past the limit. Commas, CR and LF in text become spaces, so "Acme, Inc"
// becomes "Acme  Inc". Only the date part is written. An item never read is judged by its creation
// date. Dates not in full year-month-day form are skipped with a warning.
TEST_F(AlertFile, ListsOnlyItemsPastTheLimitInListingOrder) {
  Json odd = consumer("KXQ-odd", "2024-02-10T08:00:00Z", "2023-01-01T00:00:00Z");
  odd["Companyname"] = "Acme, Inc";
  odd["Contactname"] = "Ann,B";
  odd["Description"] = "first line\r\nsecond, line";
  odd["Location"] = "Oslo,\nNorway";
  odd["Contactemail"] = "ann@acme.test\nBcc: x";
  const std::string long_description(100'000, 'd');  // far past any line-length limit of the read-back
  Json long_row = consumer("KXQ-long", "2024-01-31T00:00:00Z", "");
  long_row["Description"] = long_description;

  const Json listing{{"Consumers",
                      {
                          odd,
                          consumer("KXQ-never-read", "", "2024-01-05T12:00:00+01:00"),  // judged by its creation
                          consumer("KXQ-at-limit", "2024-02-29T23:59:59Z", "2023-01-01T00:00:00Z"),
                          consumer("KXQ-recent", "2024-03-30T10:00:00Z", "2023-01-01T00:00:00Z"),
                          consumer("KXQ-short", "2024-3-1", "2023-01-01T00:00:00Z"),
                          consumer("KXQ-no-dashes", "2024/02/01 10:00", "2023-01-01T00:00:00Z"),
                          long_row,
                      }}};

  // Output is captured to check the warnings; console_lines_without_time strips the time from each
  // line.
  testing::internal::CaptureStdout();
  const alerts::Listing found = alerts::support::write_alert_file(alerts::support::consumer_kind(), where_,
                                                                  "consumersendemail", "Checkdb", 30, listing);
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());

  const std::string header =
      "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,Description,"
      "Location,Producerid,MaxDays";
  const std::vector<std::string> rows = {
      "2024-02-10,KXQ-odd,orders,kafka1,9092,Acme  Inc,ann@acme.test Bcc: x,Ann B,first line  second  line,Oslo  "
      "Norway,KXQ-P,49",
      "2024-01-05,KXQ-never-read,orders,kafka1,9092,Acme,ann@acme.test,Ann,reads orders,Oslo,KXQ-P,85",
      "2024-01-31,KXQ-long,orders,kafka1,9092,Acme,ann@acme.test,Ann," + long_description + ",Oslo,KXQ-P,59",
  };
  EXPECT_EQ(found.columns, header);
  EXPECT_EQ(found.rows, rows);

  std::string file = header + "\n";
  for (const auto& row : rows) file += row + "\n";
  // The file holds the header and then each row, every line ending in a newline.
  EXPECT_EQ(testsupport::read_file((where_.folder / "consumersendemail.txt").string()), file);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN [Checkdb Cannot count the days since \"2024-3-1\", consumer skipped: KXQ-short]",
                       "WARN [Checkdb Cannot count the days since \"2024/02/01 10:00\", consumer skipped: "
                       "KXQ-no-dashes]",
                       "INFO [Checkdb Found Consumer Alerts to Send]",
                   }));
}

// With no row past the limit, the file still gets its header line and no "Found" message is
// printed.
TEST_F(AlertFile, NoInactiveItemLeavesTheHeaderAlone) {
  const Json listing{{"Consumers", {consumer("KXQ-recent", "2024-03-30T10:00:00Z", "")}}};
  testing::internal::CaptureStdout();
  const alerts::Listing found = alerts::support::write_alert_file(alerts::support::consumer_kind(), where_,
                                                                  "consumerservicenow", "Checkdbservicenow", 30, listing);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(found.rows.empty());
  EXPECT_EQ(testsupport::read_file((where_.folder / "consumerservicenow.txt").string()),
            alerts::support::consumer_kind().header_line.data() + std::string("\n"));
  EXPECT_EQ(out.find("Found"), std::string::npos);
}

TEST_F(AlertFile, AFileThatCannotBeCreatedGivesNoRows) {
  // A folder with the file's name makes creation fail. The result then has neither columns nor
  // rows, and exactly one ERROR line is printed.
  std::filesystem::create_directory(where_.folder / "producersendemail.txt");
  // Producers are judged by LastWriteToTopic, the producer counterpart of LastReadofTopic.
  const Json listing{{"Producers",
                      {{{"LastWriteToTopic", ""}, {"CreatedOn", "2020-01-01"}, {"Topic", "orders"}}}}};
  testing::internal::CaptureStdout();
  const alerts::Listing found = alerts::support::write_alert_file(alerts::support::producer_kind(), where_,
                                                                  "producersendemail", "Checkdb", 30, listing);
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_TRUE(found.rows.empty());
  EXPECT_TRUE(found.columns.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR [Checkdb Cannot create file - ")) << lines[0];
}

// Eight runs, released together by the latch, write the same file at once. Each run must read back
// all 3000 rows, and the file must end as the header plus 3000 lines, with no output mixed between
// runs.
TEST_F(AlertFile, RunsOfTheSameCheckAtOnceEachReadBackTheWholeFile) {
  constexpr int kRuns = 8;
  constexpr int kItems = 3000;
  Json items = Json::array();
  // A date-only read of 31 January is accepted and counts 59 days.
  for (int i = 0; i < kItems; ++i) items.push_back(consumer("KXQ-" + std::to_string(i), "2024-01-31", ""));
  const Json listing{{"Consumers", items}};

  std::vector<alerts::Listing> results(kRuns);
  std::latch start(kRuns);
  std::vector<std::thread> runs;
  testing::internal::CaptureStdout();
  for (int r = 0; r < kRuns; ++r) {
    runs.emplace_back([&, r] {
      start.arrive_and_wait();
      results[r] = alerts::support::write_alert_file(alerts::support::consumer_kind(), where_, "consumersendemail",
                                                     "Checkdb", 30, listing);
    });
  }
  for (auto& t : runs) t.join();
  // The captured output is discarded; only the results and the file are checked.
  testing::internal::GetCapturedStdout();

  for (const auto& found : results) {
    ASSERT_EQ(found.rows.size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(found.rows.back(), "2024-01-31,KXQ-2999,orders,kafka1,9092,Acme,ann@acme.test,Ann,reads orders,Oslo,KXQ-P,59");
  }
  const std::string file = testsupport::read_file((where_.folder / "consumersendemail.txt").string());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kItems + 1);
}

}  // namespace
