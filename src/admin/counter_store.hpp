#pragma once
// The administration endpoints. One CounterStore serves every administration
// route; each handler runs on the HTTP server's blocking pool and may block on
// the registry, the Kafka cluster and the algorithm server.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "admin/records.hpp"
#include "alerts/alerts.hpp"
#include "http/router.hpp"
#include "http/types.hpp"
#include "kafka/admin.hpp"
#include "nolvadb/nolvadb.hpp"

namespace admin {

// What the handlers talk to; tests point them at their own registry file and
// a fake cluster administrator.
struct Services {
  std::string registry = "nolva.db";
  kafka::AdminOpener open_admin;  // empty: kafka::open_cluster_admin
};

class CounterStore {
 public:
  explicit CounterStore(Services services = {});

  // The shared counters; they start with "i" = 0 and "j" = 0.
  std::int64_t counter(const std::string& name) const;
  std::int64_t add_to_counter(const std::string& name, std::int64_t delta);

  // Topics.
  http::Response createtopics(const http::Request& request);
  http::Response modifytopicdetails(const http::Request& request);
  http::Response activatetopics(const http::Request& request);
  http::Response deactivatetopics(const http::Request& request);
  http::Response batchproduceractivate(const http::Request& request);

  // Consumers and groups.
  http::Response nolvasubscribe(const http::Request& request);
  http::Response nolvaunsubscribe(const http::Request& request);
  http::Response modifyconsumerdetails(const http::Request& request);
  http::Response createconsumergroup(const http::Request& request);
  http::Response activategroup(const http::Request& request);
  http::Response deactivategroup(const http::Request& request);
  http::Response batchconsumeractivate(const http::Request& request);

  // Statistics, alert rules and the algorithm list.
  http::Response nolvastats(const http::Request& request);
  http::Response nolvaalerts(const http::Request& request);
  http::Response gettavroalgos(const http::Request& request);

  // The alert triggers: each runs its check to the end and answers with the
  // check's result text (empty when it has none).
  http::Response consendemail(const http::Request& request);
  http::Response conautodisable(const http::Request& request);
  http::Response conservicenow(const http::Request& request);
  http::Response prosendemail(const http::Request& request);
  http::Response proautodisable(const http::Request& request);
  http::Response proservicenow(const http::Request& request);

  // Registers `topic` from the request's values (registry operation 51): the
  // new producer identifier as bytes, or the existing one as error. Fills an
  // empty broker from the settings and strips surrounding double quotes from
  // the company, contact, location, description and the topic name, changing
  // `request` in place.
  nolvadb::DbResult addtopicindb(KafkaCreateTopic& request, const std::string& topic,
                                 const std::string& tavroalgoserver, std::int64_t tavroport,
                                 const std::string& tavromicroservice);

 private:
  nolvadb::DbResult registry(std::string_view key, int operation, std::string_view payload = {}) const;
  kafka::AdminOpenResult open_admin(const std::string& brokers, std::int64_t enabletls) const;

  http::Response create_from_algorithm_list(const FormRequest& exchange, KafkaCreateTopic& form);
  http::Response create_custom_topic(const FormRequest& exchange, KafkaCreateTopic& form);
  http::Response switch_topic(const http::Request& request, bool activate);
  http::Response switch_group(const http::Request& request, bool activate);
  http::Response batch_activate(const http::Request& request, bool producers);
  using AlertCheck = void (*)(std::string& reply, const alerts::Workspace& where);
  http::Response run_alert_check(const http::Request& request, std::string_view name, AlertCheck check);

  Services services_;
  mutable std::mutex counters_mutex_;
  std::map<std::string, std::int64_t> counters_{{"i", 0}, {"j", 0}};
};

// The one CounterStore of the process.
std::shared_ptr<CounterStore> counter_store();

// Registers the administration routes on `router`, bound to counter_store().
void register_routes(http::Router& router);

}  // namespace admin
