// The cluster administrator against the mock cluster tool: topic descriptions
// from metadata, refused opens, and the requests the mock does not serve.
#include <gtest/gtest.h>

#include "kafka/admin.hpp"
#include "kafka/connection.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

// One mock cluster with topics events (3 partitions) and single (1) serves every test in the
// suite; it is started once and deleted at the end, while each test gets a default configuration.
class ClusterAdminTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mock_ = new testsupport::MockKafka({.topics = {"events:3", "single:1"}}); }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  static testsupport::MockKafka* mock_;
  kafka::Config config_;
};
testsupport::MockKafka* ClusterAdminTest::mock_ = nullptr;

TEST_F(ClusterAdminTest, DescribesPartitionsOfKnownTopicsAndNoneOfUnknownOnes) {
  auto opened = kafka::open_cluster_admin(mock_->bootstrap(), config_);
  ASSERT_TRUE(opened.admin) << opened.error;
  // Known topics list partitions 0 to n-1 in order, each with a leader and at least one replica;
  // an unknown topic describes as zero partitions without an error.
  const struct {
    const char* topic;
    int partitions;
  } cases[] = {{"events", 3}, {"single", 1}, {"never-made", 0}};
  for (const auto& c : cases) {
    const kafka::TopicDescription d = opened.admin->describe_topic(c.topic);
    EXPECT_EQ(d.error, "") << c.topic;
    ASSERT_EQ(d.partition_count(), c.partitions) << c.topic;
    for (int p = 0; p < c.partitions; ++p) {
      EXPECT_EQ(d.partitions[p].id, p);
      EXPECT_GE(d.partitions[p].leader, 0);
      EXPECT_FALSE(d.partitions[p].replicas.empty());
    }
  }
  // Describing did not create the unknown topic.
  EXPECT_EQ(opened.admin->describe_topic("never-made").partition_count(), 0);
}

TEST_F(ClusterAdminTest, OpenFailsWhenNoBrokerAnswers) {
  // The open bound is cut to 3 s so a port where nothing listens fails quickly, and it is restored
  // at once so later tests use the default.
  kafka::set_open_timeout(3s);
  auto opened = kafka::open_cluster_admin("127.0.0.1:" + std::to_string(testsupport::free_loopback_port()), config_);
  kafka::set_open_timeout(kafka::kOpenTimeout);
  EXPECT_FALSE(opened.admin);
  EXPECT_FALSE(opened.error.empty());
}

// The mock cluster has no CreateTopics or CreatePartitions: the requests must
// come back as errors, not hang and not pass as done.
TEST_F(ClusterAdminTest, UnservedRequestsReportAnError) {
  // A 1 s administrator time-out bounds each unserved request; it is restored before the checks
  // run.
  kafka::set_admin_timeout(1s);
  auto opened = kafka::open_cluster_admin(mock_->bootstrap(), config_);
  ASSERT_TRUE(opened.admin) << opened.error;
  const std::string created = opened.admin->create_topic("fresh", 2, 1);
  const std::string grown = opened.admin->set_partition_count("events", 6);
  kafka::set_admin_timeout(kafka::kAdminTimeout);
  EXPECT_NE(created, "");
  EXPECT_NE(grown, "");
  // The refused growth left events at its 3 partitions.
  EXPECT_EQ(opened.admin->describe_topic("events").partition_count(), 3);
}

TEST_F(ClusterAdminTest, TestsCanSubstituteTheAdministrator) {
  struct Fake : kafka::ClusterAdmin {
    std::string create_topic(const std::string&, std::int32_t, std::int16_t) override { return "fake"; }
    std::string set_partition_count(const std::string&, std::int32_t) override { return ""; }
    kafka::TopicDescription describe_topic(const std::string&) override {
      kafka::TopicDescription d;
      d.partitions.resize(7);
      return d;
    }
  };
  std::string seen_servers;
  // The substitute opener receives the server text unchanged and is cleared right after the open,
  // so the other tests reach the real cluster.
  kafka::set_cluster_admin_opener([&](const std::string& servers, const kafka::Config&) {
    seen_servers = servers;
    return kafka::AdminOpenResult{std::make_unique<Fake>(), ""};
  });
  auto opened = kafka::open_cluster_admin("a:1,b:2", config_);
  kafka::set_cluster_admin_opener({});
  ASSERT_TRUE(opened.admin);
  EXPECT_EQ(seen_servers, "a:1,b:2");
  EXPECT_EQ(opened.admin->describe_topic("x").partition_count(), 7);
}

}  // namespace
