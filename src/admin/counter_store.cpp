/*
 * Implements the administration state: a map of named counters guarded by its own mutex, and the
 * Services through which every handler reaches the registry file and a Kafka administrator.
 * counter_store() creates one process-wide instance on first use. register_routes binds each path
 * to a member function of that instance through a lambda that holds a shared pointer to it, so the
 * store outlives any registered route.
 */
#include "admin/counter_store.hpp"

#include "kafka/shared.hpp"

namespace admin {

CounterStore::CounterStore(Services services) : services_(std::move(services)) {}

std::int64_t CounterStore::counter(const std::string& name) const {
  std::lock_guard lock(counters_mutex_);
  const auto it = counters_.find(name);
  // An unknown name reads as 0 and is not inserted.
  return it == counters_.end() ? 0 : it->second;
}

std::int64_t CounterStore::add_to_counter(const std::string& name, std::int64_t delta) {
  std::lock_guard lock(counters_mutex_);
  // operator[] creates a missing name at 0 before the addition, so add_to_counter("k", 5) on a new
  // name returns 5. The new value is returned while the lock is still held.
  return counters_[name] += delta;
}

nolvadb::DbResult CounterStore::registry(std::string_view key, int operation, std::string_view payload) const {
  // Every handler's registry access goes to the file path in services_.registry.
  return nolvadb::Opendb(services_.registry, key, operation, payload);
}

// The administrator of one request, on the secured client settings when
// enabletls is 1 and on the plain ones otherwise.
kafka::AdminOpenResult CounterStore::open_admin(const std::string& brokers, std::int64_t enabletls) const {
  // Any value other than 1 selects the plain settings. A configuration not yet built gives an
  // error result without opening anything.
  const std::shared_ptr<kafka::Config> config = enabletls == 1 ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
  if (!config) return {nullptr, "the Kafka client settings have not been built"};
  // An empty opener in Services falls back to kafka::open_cluster_admin.
  return services_.open_admin ? services_.open_admin(brokers, *config) : kafka::open_cluster_admin(brokers, *config);
}

std::shared_ptr<CounterStore> counter_store() {
  // A function-local static is initialised once, and that initialisation is thread-safe; every
  // call returns the same shared pointer.
  static const auto store = std::make_shared<CounterStore>();
  return store;
}

void register_routes(http::Router& router) {
  using Method = http::Response (CounterStore::*)(const http::Request&);
  struct Route {
    const char* path;
    Method handler;
  };
  // In the order of the route table.
  static constexpr Route kRoutes[] = {
      {"/gettavroalgos", &CounterStore::gettavroalgos},
      {"/nolvastats", &CounterStore::nolvastats},
      {"/subscribeconsumer", &CounterStore::nolvasubscribe},
      {"/unsubscribeconsumer", &CounterStore::nolvaunsubscribe},
      {"/deactivatetopic", &CounterStore::deactivatetopics},
      {"/activatetopic", &CounterStore::activatetopics},
      {"/deactivategroup", &CounterStore::deactivategroup},
      {"/activategroup", &CounterStore::activategroup},
      {"/consendemail", &CounterStore::consendemail},
      {"/conautodisable", &CounterStore::conautodisable},
      {"/conservicenow", &CounterStore::conservicenow},
      {"/prosendemail", &CounterStore::prosendemail},
      {"/proautodisable", &CounterStore::proautodisable},
      {"/proservicenow", &CounterStore::proservicenow},
      {"/nolvaalerts", &CounterStore::nolvaalerts},
      {"/createconsumergroup", &CounterStore::createconsumergroup},
      {"/createtopics", &CounterStore::createtopics},
      {"/modifyconsumerdetails", &CounterStore::modifyconsumerdetails},
      {"/modifytopicdetails", &CounterStore::modifytopicdetails},
      {"/batchconsumeractivate", &CounterStore::batchconsumeractivate},
      {"/batchproduceractivate", &CounterStore::batchproduceractivate},
  };
  const std::shared_ptr<CounterStore> store = counter_store();
  for (const Route& route : kRoutes) {
    // Each lambda copies the shared pointer, keeping the store alive for as long as the router
    // holds the handler.
    router.add(route.path, [store, handler = route.handler](const http::Request& request) {
      return ((*store).*handler)(request);
    });
  }
}

}  // namespace admin
