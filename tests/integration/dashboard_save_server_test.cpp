// A page's "Save" action end to end: the real server against the mock
// cluster tool and an SMTP sink, with the page played by a WebSocket client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "kafka/admin.hpp"
#include "support/kafka_seed.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/smtp_sink.hpp"
#include "support/strandix_server.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A stored reply reaches its page within about two passes of the broadcast loop.
constexpr auto kFrameWait = 16s;
// The polling loop starts a stored action within one pass.
constexpr auto kSaveWait = 15s;
// The mock cluster does not answer topic creation: a save that names a Kafka
// topic waits for the administrator's time-out before it writes its file.
constexpr auto kCreationTimeout = std::chrono::duration_cast<std::chrono::seconds>(kafka::kAdminTimeout);

class DashboardSave : public ::testing::Test {
 protected:
  void SetUp() override {
    mock_ = std::make_unique<testsupport::MockKafka>(
        testsupport::MockKafka::Options{.topics = {"prices:1", "alerts:3"}});
    testsupport::produce_records(mock_->bootstrap(), "prices", 0, testsupport::numbered_records(3));
    workdir_ = testsupport::make_temp_dir("strandix-save-e2e");
    port_ = testsupport::free_loopback_port();
    sink_ = std::make_unique<testsupport::SmtpSink>(testsupport::SmtpSink::Options{});
    testsupport::StrandixServer::Options options;
    options.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + mock_->bootstrap() + "\nKAFKA_ROOT=" + workdir_ +
                       "\nONPREM=1\nMAILSERVER=127.0.0.1\nMAILPORT=" + std::to_string(sink_->port()) +
                       "\nFROMADDR=saves@strandix.test\n";
    options.workdir = workdir_;
    options.port = port_;
    server_ = std::make_unique<testsupport::StrandixServer>(options);
  }

  std::string data_file() const {
    return workdir_ + "/strandix/views/data/prices_" + std::to_string(port_) + ".csv";
  }

  // Waits until the data file holds `content`; returns what it last held.
  std::string wait_for_file(const std::string& content, std::chrono::seconds wait = kSaveWait) const {
    std::string now;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      now = testsupport::read_file(data_file());
      if (now == content) break;
      std::this_thread::sleep_for(50ms);
    }
    return now;
  }

  static std::string save_record(const json& rows, int filenumber, const std::string& kafkatopic = "") {
    return json{{"Action", "Save"},
                {"Topic", "prices"},
                {"Data", rows},
                {"Emails", "ops@acme.test,team@acme.test:subject=Daily:body=See file"},
                {"Mainriskhours", 24},
                {"Kafkatopic", kafkatopic},
                {"Filenumber", filenumber},
                {"Maxfilenumber", 3}}
        .dump();
  }

  // The next frame whose reply carries `Filecontent` equal to `content`.
  static std::optional<std::string> frame_with_file(testsupport::WsClient& page, const std::string& content) {
    const auto deadline = std::chrono::steady_clock::now() + 2 * kFrameWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto frame = page.read(kFrameWait);
      if (!frame) return std::nullopt;
      const json reply = json::parse(json::parse(*frame).get<std::string>(), nullptr, false);
      if (reply.is_object() && reply.value("Filecontent", "") == content) return *frame;
    }
    return std::nullopt;
  }

  std::unique_ptr<testsupport::MockKafka> mock_;
  std::unique_ptr<testsupport::SmtpSink> sink_;
  std::unique_ptr<testsupport::StrandixServer> server_;
  std::string workdir_;
  int port_ = 0;
};

TEST_F(DashboardSave, SavesWriteTheDataFileMailItWriteTheRequestAndTheNextReplyCarriesIt) {
  testsupport::WsClient page(port_);
  page.send_text(R"({"Topic":"prices","Offset":"-1","RollbackOffset":"3"})");
  ASSERT_TRUE(page.read(kFrameWait)) << page.end_reason();

  // First save: the file is made with the header and every row.
  page.send_text(save_record({"Time,Price", "1,10", "2,20"}, 1, "alerts,6"));
  EXPECT_EQ(wait_for_file("Time,Price\n1,10\n2,20\n", kSaveWait + kCreationTimeout), "Time,Price\n1,10\n2,20\n");

  // Each address gets its own mail with the file attached.
  ASSERT_TRUE(sink_->wait_for_messages(2, 10s));
  const std::string file_name = "prices_" + std::to_string(port_) + ".csv";
  for (const auto& mail : sink_->messages()) {
    ASSERT_EQ(mail.rcpt_tos.size(), 1u);
    EXPECT_EQ(mail.header("Subject"), "Daily");
    ASSERT_EQ(mail.parts.size(), 2u);
    EXPECT_EQ(mail.parts[0].data, "See file");
    EXPECT_EQ(mail.parts[1].filename, file_name);
    EXPECT_EQ(mail.parts[1].data, "Time,Price\n1,10\n2,20\n");
  }
  EXPECT_EQ(sink_->messages()[0].rcpt_tos[0], "ops@acme.test");
  EXPECT_EQ(sink_->messages()[1].rcpt_tos[0], "team@acme.test");

  // The request record arrives on the named topic; the topic already exists,
  // so its creation is only warned about.
  const auto records = testsupport::read_topic(mock_->bootstrap(), "alerts", 1, 10s);
  ASSERT_EQ(records.size(), 1u);
  const json request = json::parse(records[0].value, nullptr, false);
  ASSERT_TRUE(request.is_object()) << records[0].value;
  EXPECT_EQ(request.at("Action"), "Save");
  EXPECT_EQ(request.at("Kafkatopic"), "alerts,6");
  EXPECT_EQ(request.at("Data"), json({"Time,Price", "1,10", "2,20"}));
  EXPECT_TRUE(server_->process().wait_for_stdout("WARN [createtopicsfast - alerts - ", 5s));

  // The page's replies now carry the file, each line followed by ";".
  EXPECT_TRUE(frame_with_file(page, "Time,Price;1,10;2,20;")) << page.end_reason();

  // Below the highest file number the rows are appended without the header...
  page.send_text(save_record({"Time,Price", "3,30"}, 2));
  EXPECT_EQ(wait_for_file("Time,Price\n1,10\n2,20\n3,30\n"), "Time,Price\n1,10\n2,20\n3,30\n");
  // ... and at the highest it starts again with its header.
  page.send_text(save_record({"Time,Price", "4,40"}, 3));
  EXPECT_EQ(wait_for_file("Time,Price\n4,40\n"), "Time,Price\n4,40\n");
  ASSERT_TRUE(sink_->wait_for_messages(6, 10s));
  EXPECT_EQ(sink_->messages()[5].parts.at(1).data, "Time,Price\n4,40\n");
}

}  // namespace
