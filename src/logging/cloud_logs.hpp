#pragma once
// Records to Kafka topics: log records on the log topic and dashboard data.
// Each record gets a fresh random key and goes through Startproducer with the
// process-wide producer configuration. Failures are logged by the producer
// and never reach the caller.
#include <string_view>

namespace logging {

// Sends `record` to `topic` on the comma-separated `servers`; on success prints
// INFO "Writenolvacloudlogs Success writing log to Topic=" + topic.
void Writenolvacloudlogs(std::string_view servers, std::string_view topic, std::string_view record);

// The same for dashboard data, with its own success line.
void Writedatatokafka(std::string_view servers, std::string_view topic, std::string_view data);

}  // namespace logging
