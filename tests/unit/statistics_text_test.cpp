// The statistics document's pieces: the server's host text and the document
// built from registry results, usable or not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "admin/statistics.hpp"

namespace {

using Address = std::vector<unsigned char>;

// The host text takes the last IPv4 address in the list, and an IPv4-mapped IPv6 address counts as
// IPv4 through its final four bytes. Plain IPv6 addresses are skipped. With no IPv4 address at all
// the text is empty, not the bare host name.
TEST(ServerHostText, TheLastIPv4AddressWinsIPv4MappedIPv6Counts) {
  const Address v4a{10, 0, 0, 5};
  const Address v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Address mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 9};
  const Address v4b{172, 16, 0, 1};
  EXPECT_EQ(admin::server_host_text("box", {v4a, v6, v4b}), "box (172.16.0.1)");
  EXPECT_EQ(admin::server_host_text("box", {v4a, mapped, v6}), "box (192.168.1.9)");
  EXPECT_EQ(admin::server_host_text("box", {v6}), "");
  EXPECT_EQ(admin::server_host_text("box", {}), "");
}

// Registry results arrive as text. A groups count stands alone, while consumers and topics come as
// "count,kilobytes" and are split at the comma into two members. Alert and detail texts are pasted
// in as they are, which is why the test writes them as JSON fragments.
TEST(StatisticsReply, ExactLayoutFromTheRegistrysTexts) {
  admin::Statistics s;
  s.server_host = "box (10.0.0.5)";
  s.brokerport = 9092;
  s.hostname = "box";
  s.log_megabytes = 12;
  s.active_groups = "1";
  s.active_consumers = "3,12.5";
  s.active_topics = "2,0.0";
  s.consumer_alerts = R"([{"Action":"Send email"}])";
  s.consumer_producer_details = R"("ConsumerDetails":[{"a":1}],"ProducerDetails":[])";
  s.group_details = R"("GroupDetails":[{"g":1})";
  EXPECT_EQ(admin::statistics_reply(s),
            R"x({"ServerDetails":{"kafkabrokerhost":"box (10.0.0.5)","kafkabrokerport":9092,"hostname":"box",)x"
            R"x("kafkaLogFolderSize(MB)":12,"NumberofActiveGroups":1,"NumberofActiveConsumers":3,)x"
            R"x("TotalConsumerBytesRead(Kb)":12.5,"NumberofActiveTopics":2,"TotalProducerBytesWritten(Kb)":0.0,)x"
            R"x("Alerts":{"Consumer":[{"Action":"Send email"}]}},"ConsumerDetails":[{"a":1}],"ProducerDetails":[],)x"
            R"x("GroupDetails":[{"g":1}]})x");
  // Once the consumer alert is cleared, only the producer alert remains inside Alerts, and its
  // text "null" is inserted as it stands.
  s.consumer_alerts.reset();
  s.producer_alerts = "null";
  EXPECT_NE(admin::statistics_reply(s).find(R"("Alerts":{"Producer":null}})"), std::string::npos);
}

// A default Statistics leaves every optional registry text absent, and the reply must still parse.
// It holds zeros, an empty Alerts object and empty detail arrays. A consumer text without a comma
// yields neither the count nor the byte total, so both fall back to zero.
TEST(StatisticsReply, UnusableRegistryResultsStillGiveADocument) {
  admin::Statistics s;  // every registry result empty, as when the file cannot be opened
  s.active_consumers = "7";  // no comma
  const std::string text = admin::statistics_reply(s);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << text;
  const auto& server = doc.at("ServerDetails");
  EXPECT_EQ(server.at("NumberofActiveConsumers"), 0);
  EXPECT_EQ(server.at("TotalConsumerBytesRead(Kb)"), 0.0);
  EXPECT_EQ(server.at("NumberofActiveTopics"), 0);
  EXPECT_EQ(server.at("NumberofActiveGroups"), 0);
  EXPECT_EQ(server.at("Alerts"), nlohmann::json::object());
  EXPECT_EQ(doc.at("ConsumerDetails"), nlohmann::json::array());
  EXPECT_EQ(doc.at("GroupDetails"), nlohmann::json::array());
}

// getlogsize reports failure through its error text and keeps megabytes at zero, both for a root
// that does not exist and for an empty path.
TEST(LogSize, AMissingOrEmptyRootIsZeroWithItsError) {
  const admin::LogSize missing = admin::getlogsize("/nonexistent/strandix-kafka-root");
  EXPECT_EQ(missing.megabytes, 0);
  EXPECT_FALSE(missing.error.empty());
  const admin::LogSize empty_root = admin::getlogsize("");
  EXPECT_EQ(empty_root.megabytes, 0);
  EXPECT_FALSE(empty_root.error.empty());
}

}  // namespace
