// The topic and group handlers called in-process against a fake cluster
// administrator and a registry file of their own, so that every outcome of
// the cluster calls (created, already there, refused, unreachable) is shown.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "admin/counter_store.hpp"
#include "algoutils/settings.hpp"
#include "kafka/shared.hpp"
#include "support/form_peer.hpp"
#include "support/process.hpp"
#include "support/registry_listings.hpp"

namespace {

using nlohmann::json;
using testsupport::find_entry;
using testsupport::read_registry;

// What the fake cluster holds and how it answers.
struct FakeCluster {
  // Every field is read and written under this lock, because handlers may call the fake from
  // several threads at once, as the simultaneous-creation test does.
  std::mutex mutex;
  std::string open_error;                                   // set: opening fails
  std::map<std::string, kafka::TopicDescription> topics;   // topics the cluster has
  std::map<std::string, std::string> create_errors;        // refused creations
  // Answered by every partition-count change; empty means the change succeeded.
  std::string partition_error;
  // When set, every describe answers with this error instead of the topic.
  std::string describe_error;
  std::vector<std::string> calls;                          // what the handlers asked, in order
  std::vector<std::string> opened_on;                      // broker lists of the opens

  // Partition ids run from 0 to partitions-1, each listing replica ids 0 to replicas-1; topic(6,
  // 2) gives six partitions with replicas {0, 1}.
  static kafka::TopicDescription topic(int partitions, int replicas) {
    kafka::TopicDescription d;
    for (int p = 0; p < partitions; ++p) {
      kafka::PartitionDescription partition;
      partition.id = p;
      for (int r = 0; r < replicas; ++r) partition.replicas.push_back(r);
      d.partitions.push_back(partition);
    }
    return d;
  }
};

class FakeAdmin final : public kafka::ClusterAdmin {
 public:
  explicit FakeAdmin(std::shared_ptr<FakeCluster> cluster) : cluster_(std::move(cluster)) {}

  // The call is recorded first, so refused and duplicate attempts also appear in `calls`. Then a
  // configured refusal wins over an existing topic, and only otherwise is the topic added; an
  // empty return means success.
  std::string create_topic(const std::string& name, std::int32_t partitions, std::int16_t replication) override {
    std::lock_guard lock(cluster_->mutex);
    cluster_->calls.push_back("create " + name + " " + std::to_string(partitions) + " " + std::to_string(replication));
    if (auto it = cluster_->create_errors.find(name); it != cluster_->create_errors.end()) return it->second;
    if (cluster_->topics.contains(name)) return "Topic '" + name + "' already exists.";
    cluster_->topics[name] = FakeCluster::topic(partitions, replication);
    return {};
  }

  // Records the call and answers the configured error without changing the stored topic, so
  // registry partition counts reflect only what the handler stored.
  std::string set_partition_count(const std::string& name, std::int32_t total) override {
    std::lock_guard lock(cluster_->mutex);
    cluster_->calls.push_back("partitions " + name + " " + std::to_string(total));
    return cluster_->partition_error;
  }

  // A configured error wins; an unknown topic yields a default-constructed description with no
  // error.
  kafka::TopicDescription describe_topic(const std::string& name) override {
    std::lock_guard lock(cluster_->mutex);
    cluster_->calls.push_back("describe " + name);
    kafka::TopicDescription d;
    if (!cluster_->describe_error.empty()) {
      d.error = cluster_->describe_error;
    } else if (auto it = cluster_->topics.find(name); it != cluster_->topics.end()) {
      d = it->second;
    }
    return d;
  }

 private:
  std::shared_ptr<FakeCluster> cluster_;
};

// An HTTP/1.1 POST (version 11) with a form-encoded body; prepare_payload sets the Content-Length
// from that body.
http::Request form_post(const std::string& path, const std::string& body) {
  http::Request req{http::bhttp::verb::post, path, 11};
  req.set(http::bhttp::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  req.prepare_payload();
  return req;
}

// Contact fields appended to every creation form; the quoted, percent-encoded values let tests
// check which fields lose their quotes.
const std::string kContact =
    "&companyname=%22Acme%22&contactname=Ann&contactemail=%22ann%40example.com%22&description=Sensors&location=Lab";

class AdminHandlers : public ::testing::Test {
 protected:
  // The working directory and the global settings the handlers read are process-wide, so each is
  // saved before being replaced and restored in TearDown in reverse order.
  void SetUp() override {
    dir_ = testsupport::make_temp_dir("strandix-admin");
    std::filesystem::create_directories(dir_ + "/strandix");
    // Handlers append to ./strandix/strandix.txt; keep that inside the test's folder.
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_servers_ = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
    settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1.test:9092,k2.test:9093";
    saved_config0_ = kafka::kafkaconfig0;
    // A fresh default configuration takes the place of the plain one; the fake opener ignores
    // whichever it is passed.
    kafka::kafkaconfig0 = std::make_shared<kafka::Config>();
    // Made last, once the folder and settings are in place, on a registry file inside the test
    // folder.
    store_ = make_store(db());
  }

  void TearDown() override {
    kafka::kafkaconfig0 = saved_config0_;
    settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = saved_servers_;
    std::filesystem::current_path(saved_cwd_);
    std::error_code ignored;
    // The error_code overload reports removal failures instead of throwing, so cleanup cannot fail
    // the test.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::unique_ptr<admin::CounterStore> make_store(const std::string& registry) {
    // Each open records the broker list it was given, then fails with open_error when that is set,
    // otherwise hands out a new FakeAdmin on the shared cluster; the lambda holds its own share of
    // the cluster.
    return std::make_unique<admin::CounterStore>(admin::Services{
        .registry = registry,
        .open_admin = [cluster = cluster_](const std::string& servers, const kafka::Config&) {
          std::lock_guard lock(cluster->mutex);
          cluster->opened_on.push_back(servers);
          if (!cluster->open_error.empty()) return kafka::AdminOpenResult{nullptr, cluster->open_error};
          return kafka::AdminOpenResult{std::make_unique<FakeAdmin>(cluster), ""};
        }});
  }

  std::string db() const { return dir_ + "/nolva.db"; }
  // The handlers write the log through a relative path, which the changed working directory places
  // under the test folder.
  std::string log_file() const { return testsupport::read_file(dir_ + "/strandix/strandix.txt"); }

  std::string createtopics(const std::string& body) {
    return store_->createtopics(form_post("/createtopics", body)).body();
  }

  std::string dir_;
  std::filesystem::path saved_cwd_;
  std::string saved_servers_;
  std::shared_ptr<kafka::Config> saved_config0_;
  // Initialised at construction, before SetUp runs, so make_store can capture it.
  std::shared_ptr<FakeCluster> cluster_ = std::make_shared<FakeCluster>();
  std::unique_ptr<admin::CounterStore> store_;
};

// {"Topic":..,"ProducerId":..} with a fresh producer identifier.
std::string expect_topic_reply(const std::string& body, const std::string& topic) {
  // Parsing without exceptions gives a discarded value for a body that is not JSON, which fails
  // the object check and yields an empty producer.
  const json reply = json::parse(body, nullptr, false);
  EXPECT_TRUE(reply.is_object()) << body;
  if (!reply.is_object()) return {};
  EXPECT_EQ(reply.value("Topic", ""), topic) << body;
  const std::string producer = reply.value("ProducerId", "");
  // Only the prefix is checked, since the rest differs with every creation.
  EXPECT_TRUE(producer.starts_with("ProducerId-KXQ-")) << body;
  return producer;
}

TEST_F(AdminHandlers, CustomTopicIsCreatedAndRegisteredWithStrippedDetailsAndFilledInBroker) {
  const std::string body = createtopics("topic=orders&numpartitions=4&replicationfactor=2" + kContact);
  const std::string producer = expect_topic_reply(body, "orders");
  EXPECT_EQ(cluster_->calls, (std::vector<std::string>{"create orders 4 2"}));
  // With no brokerhost in the form, the opener gets the configured bootstrap list, and the
  // registry takes the host and port of its first broker.
  EXPECT_EQ(cluster_->opened_on, (std::vector<std::string>{"k1.test:9092,k2.test:9093"}));

  const json topic = find_entry(read_registry(db()).producer_details, "AlgoTopic", "orders");
  ASSERT_TRUE(topic.is_object());
  EXPECT_EQ(topic["Producerid"], producer);
  EXPECT_EQ(topic["Companyname"], "Acme");
  // The details listing strips quotes itself; the active list shows values as stored.
  EXPECT_EQ(find_entry(read_registry(db()).active_producers, "Topic", "orders")["Contactemail"],
            "\"ann@example.com\"")
      << "the e-mail is never stripped";
  EXPECT_EQ(topic["Brokerhost"], "k1.test") << "several brokers: the first broker's host";
  EXPECT_EQ(topic["Brokerport"], 9092) << "and that broker's own port";
  EXPECT_EQ(topic["Partitions"], 4);
  // Partitions are stored as a number, the replication factor as text.
  EXPECT_EQ(topic["Replicationfactor"], "2");
  EXPECT_EQ(topic["TAVROALGOSERVER"], "not accessed");
  EXPECT_EQ(topic["Isactive"], 1);
  EXPECT_NE(log_file().find("INFO [Createtopics - Custom topic created orders, producerid=" + producer + "]"),
            std::string::npos)
      << log_file();
}

TEST_F(AdminHandlers, CountsGoToTheClusterAsTheirLowOrderBits) {
  // 4294967301 is 2^32 + 5 and 65538 is 2^16 + 2, so the 32-bit partition count becomes 5 and the
  // 16-bit replication factor 2; the form's broker h:1 replaces the configured list.
  createtopics("topic=big&brokerhost=h&brokerport=1&numpartitions=4294967301&replicationfactor=65538" + kContact);
  EXPECT_EQ(cluster_->calls, (std::vector<std::string>{"create big 5 2"}));
  EXPECT_EQ(cluster_->opened_on, (std::vector<std::string>{"h:1"}));
}

TEST_F(AdminHandlers, TopicInKafkaButNotRegisteredIsAdoptedWithTheClustersCounts) {
  const struct {
    const char* name;
    std::string describe_error;
    bool in_cluster;
    int expect_partitions;
    const char* expect_replication;
  } cases[] = {
      {"described", "", true, 6, "2"},
      {"cannot describe", "Local: Broker transport failure", true, 3, "3"},
  };
  // A topic already in the cluster makes creation fail as existing, so the handler describes it: a
  // successful describe gives the cluster's 6 partitions and 2 replicas, a failed one falls back
  // to 3 and "3".
  for (const auto& c : cases) {
    // Each case has its own name, adopt-a or adopt-b, so the second registration never meets the
    // first.
    const std::string topic = std::string("adopt-") + (c.describe_error.empty() ? "a" : "b");
    {
      std::lock_guard lock(cluster_->mutex);
      cluster_->topics[topic] = FakeCluster::topic(6, 2);
      cluster_->describe_error = c.describe_error;
    }
    const std::string producer = expect_topic_reply(createtopics("topic=" + topic + kContact), topic);
    const json stored = find_entry(read_registry(db()).producer_details, "AlgoTopic", topic);
    ASSERT_TRUE(stored.is_object()) << c.name;
    EXPECT_EQ(stored["Producerid"], producer) << c.name;
    EXPECT_EQ(stored["Partitions"], c.expect_partitions) << c.name;
    EXPECT_EQ(stored["Replicationfactor"], c.expect_replication) << c.name;
  }
}

TEST_F(AdminHandlers, TopicKnownToTheRegistryAnswersItsStoredProducer) {
  // With no counts in the form, the creation asks for 3 partitions and 3 replicas.
  const std::string first = expect_topic_reply(createtopics("topic=known" + kContact), "known");
  cluster_->calls.clear();
  // The second form differs only in its description, yet the stored entry keeps the first one.
  const std::string again = createtopics("topic=known&description=changed" + kContact);
  EXPECT_EQ(again, R"({"Topic":"known","ProducerId":")" + first + "\"}");
  EXPECT_EQ(cluster_->calls, (std::vector<std::string>{"create known 3 3"})) << "no describe, nothing registered";
  const auto listings = read_registry(db());
  EXPECT_EQ(testsupport::count_entries(listings.active_producers, "Topic", "known"), 1);
  EXPECT_EQ(find_entry(listings.producer_details, "AlgoTopic", "known")["Description"], "Sensors");
}

TEST_F(AdminHandlers, FailedCreationOfATopicTheClusterDoesNotHaveIsAnErrorNotARegistration) {
  // The cluster refuses the creation and then describes nothing, since the fake never stored the
  // topic, so there is nothing to adopt.
  cluster_->create_errors["ghost"] = "Broker: Invalid replication factor";
  const std::string body = createtopics("topic=ghost" + kContact);
  // Error replies use the key "ERROR:", colon included.
  EXPECT_EQ(body, R"({"ERROR:":"Broker: Invalid replication factor"})");
  EXPECT_EQ(cluster_->calls, (std::vector<std::string>{"create ghost 3 3", "describe ghost"}));
  EXPECT_TRUE(read_registry(db()).active_producers.empty());
}

TEST_F(AdminHandlers, UnreachableClusterIsReportedOnBothPaths) {
  // Opening the administrator fails for every later call in this test.
  cluster_->open_error = "Local: All broker connections are down";
  EXPECT_EQ(createtopics("topic=t" + kContact), R"({"ERROR:":"Local: All broker connections are down"})");
  EXPECT_NE(log_file().find("ERROR [Createtopics Cannot create cluster admin - Local: All broker connections are down]"),
            std::string::npos);

  // A peer answering a one-entry list drives the algorithm-server path, which meets the same open
  // failure.
  testsupport::FormPeer peer("s=1", R"([{"Name":"a"}])");
  EXPECT_EQ(createtopics("topic=t&tavroalgoserver=http://127.0.0.1&tavroport=" + std::to_string(peer.port()) +
                         "&tavrotoken=tok" + kContact),
            R"({"ERROR:":"Local: All broker connections are down"})");
  EXPECT_NE(log_file().find("ERROR [Createtopics - Local: All broker connections are down]"), std::string::npos);
  EXPECT_TRUE(read_registry(db()).active_producers.empty());
}

TEST_F(AdminHandlers, AlgorithmListCreatesEachEntryAndReportsFailedOnesFirst) {
  testsupport::FormPeer peer(
      "s=1", R"([{"Name":"algo-bad"},{"name":"algo-good","DependentVariable":"y","IndependentVariables":"x1,x2"}])");
  cluster_->create_errors["algo-bad"] = "Broker: Invalid topic";
  const std::string body = createtopics("tavroalgoserver=http://127.0.0.1&tavroport=" + std::to_string(peer.port()) +
                                        "&tavromicroservice=algos&tavrotoken=t%26k&tavroalgokey=key1&topic=unused" +
                                        kContact);

  // The failed entry's error object comes first, then the array of created entries; the producer
  // id lies between this prefix and the closing `"}]`, three characters.
  const std::string prefix = R"({"ERROR:":"Broker: Invalid topic"}[{"Topic":"algo-good","ProducerId":")";
  ASSERT_TRUE(body.starts_with(prefix)) << body;
  ASSERT_TRUE(body.ends_with("\"}]")) << body;
  const std::string producer = body.substr(prefix.size(), body.size() - prefix.size() - 3);

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The token arrives form-decoded as t&k and is percent-encoded again in the query.
  EXPECT_EQ(requests[0].path, "/algos/?listalgoinfo=t%26k");

  const json stored = find_entry(read_registry(db()).producer_details, "AlgoTopic", "algo-good");
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["Producerid"], producer);
  EXPECT_EQ(stored["TAVROALGOSERVER"], "http://127.0.0.1");
  EXPECT_EQ(stored["TAVROPORT"], peer.port());
  EXPECT_EQ(stored["TAVROMICROSERVICE"], "algos");
  EXPECT_EQ(stored["TAVROALGOKEY"], "key1");
  // The token is stored masked rather than as sent.
  EXPECT_EQ(stored["TAVROTOKEN"], "********************");
  EXPECT_EQ(stored["Dependentvariable"], "y");
  EXPECT_EQ(stored["Independentvariables"], "x1,x2");
  EXPECT_TRUE(find_entry(read_registry(db()).producer_details, "AlgoTopic", "algo-bad").is_null());
}

TEST_F(AdminHandlers, AlgorithmPathWithoutAListCreatesNothing) {
  testsupport::FormPeer empty_list("s=1", "[]");
  const int closed_port = testsupport::free_loopback_port();
  const struct {
    const char* name;
    int port;
  } cases[] = {{"empty list", empty_list.port()}, {"unreachable server", closed_port}};
  for (const auto& c : cases) {
    EXPECT_EQ(createtopics("tavroalgoserver=http://127.0.0.1&tavroport=" + std::to_string(c.port) +
                           "&tavrotoken=tok&topic=unused" + kContact),
              "[]")
        << c.name;
  }
  EXPECT_TRUE(cluster_->calls.empty());
  // Without a token the form is refused before any server is asked.
  EXPECT_EQ(createtopics("tavroalgoserver=http://127.0.0.1&tavroport=1" + kContact + "&topic=t"),
            R"({"ERROR":"Enter TAVROTOKEN."})");
}

TEST_F(AdminHandlers, TwoSimultaneousCreationsOfOneNewTopicRegisterItOnce) {
  std::string replies[2];
  // The barrier releases both threads together so the two creations overlap; the jthreads join
  // when the block ends, before any check runs.
  std::barrier start(2);
  {
    std::jthread first([&] {
      start.arrive_and_wait();
      replies[0] = createtopics("topic=race" + kContact);
    });
    std::jthread second([&] {
      start.arrive_and_wait();
      replies[1] = createtopics("topic=race" + kContact);
    });
  }
  expect_topic_reply(replies[0], "race");
  EXPECT_EQ(replies[1], replies[0]) << "both callers learn the one producer identifier";
  EXPECT_EQ(testsupport::count_entries(read_registry(db()).active_producers, "Topic", "race"), 1);
}

TEST_F(AdminHandlers, ModifyTopicChangesPartitionsOnlyWhenTheClusterDid) {
  // The form's broker host and port are stored, so later forms can show which port survives.
  expect_topic_reply(createtopics("topic=mod&brokerhost=b.test&brokerport=9094" + kContact), "mod");
  auto modify = [&](const std::string& body) {
    return store_->modifytopicdetails(form_post("/modifytopicdetails", body)).body();
  };
  auto stored = [&] { return find_entry(read_registry(db()).producer_details, "AlgoTopic", "mod"); };

  cluster_->calls.clear();
  // A partition change goes to the cluster and, once accepted, is stored with the other form
  // fields.
  EXPECT_EQ(modify("topic=mod&partition=5&enabletls=0&description=More"), "SUCCESS");
  EXPECT_EQ(cluster_->calls, (std::vector<std::string>{"partitions mod 5"}));
  EXPECT_EQ(stored()["Partitions"], 5);
  EXPECT_EQ(stored()["Description"], "More");
  EXPECT_EQ(stored()["Brokerport"], 9094) << "a form without brokerport keeps the stored port";

  cluster_->partition_error = "Broker: Invalid partitions";
  // A refused change puts an error object before SUCCESS, and the stored count stays 5.
  EXPECT_EQ(modify("topic=mod&partition=9&enabletls=0"),
            R"({"ERROR":"Cannot update partition on Kafka cluster for topic=mod"}SUCCESS)");
  EXPECT_EQ(stored()["Partitions"], 5);

  cluster_->calls.clear();
  // A partition of 1 asks nothing of the cluster, while location and brokerport still update.
  EXPECT_EQ(modify("topic=mod&partition=1&location=Roof&brokerport=7"), "SUCCESS");
  EXPECT_TRUE(cluster_->calls.empty()) << "partition 1 contacts no broker";
  EXPECT_EQ(stored()["Location"], "Roof");
  EXPECT_EQ(stored()["Brokerport"], 7);

  cluster_->open_error = "Local: Broker transport failure";
  // With the administrator unavailable the answer is empty and no field changes.
  EXPECT_EQ(modify("topic=mod&partition=6&enabletls=0&description=Never"), "");
  EXPECT_EQ(stored()["Description"], "More") << "nothing changes when the administrator cannot be opened";
  EXPECT_EQ(modify("topic=nosuch&enabletls=0"), "ERROR: Topic does not exist");
}

TEST_F(AdminHandlers, GroupWhoseRecordWasNotStoredIsReportedAsAnError) {
  // A registry file that cannot be opened stores nothing and answers nothing.
  const auto broken = make_store(dir_ + "/missing-folder/nolva.db");
  const http::Response res = broken->createconsumergroup(form_post(
      "/createconsumergroup", "groupname=g1&topic=orders&brokerhost=127.0.0.1&brokerport=9" + kContact));
  // The group id is the group name prefixed with "GroupId-".
  EXPECT_EQ(res.body(), R"({"ERROR":"Error creating group with Groupid:GroupId-g1"})");
  EXPECT_NE(log_file().find("ERROR [createconsumergroup - "), std::string::npos) << log_file();
}

}  // namespace
