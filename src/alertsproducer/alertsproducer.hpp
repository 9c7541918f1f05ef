#pragma once
// Producer inactivity alerts: the checks that list active topics whose
// producer has not written for more than a rule's number of days, and send the
// list by e-mail, deactivate the topics, or post one ServiceNow incident each.
// The rules come from produceralerts.json; everything else works as for the
// consumer alerts.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "alerts/alerts.hpp"

namespace alertsproducer {

using alerts::Listing;
using alerts::Workspace;

// The three checks; each appends its result text to `reply`. Unlike the
// consumer check, a mail that fails does not end the "Send email" walk.
void CheckproduceralertsSendemail(std::string& reply, const Workspace& where = {});
void CheckproduceralertsAutodisable(std::string& reply, const Workspace& where = {});
void CheckproduceralertsServicenow(std::string& reply, const Workspace& where = {});

// Build the alert file `types` + ".txt" of inactive topics; the last two act
// only on their own stem ("producerautodisable", "producerservicenow").
// Checkdbautodisable leaves out topics that one of their consumers still reads.
Listing Checkdb(const std::string& types, std::int64_t maxdays, const Workspace& where = {});
Listing Checkdbautodisable(const std::string& types, std::int64_t maxdays, const Workspace& where = {});
Listing Checkdbservicenow(const std::string& types, std::int64_t maxdays, const Workspace& where = {});

// True when an active consumer of the producer `producerid` (among the
// `Consumers` of a consumer listing) has read within fewer than `maxdays`
// days: such a topic is not auto-disabled.
bool checkautodisableconsumer(const std::string& producerid, std::int64_t maxdays,
                              const nlohmann::ordered_json& consumers, const Workspace& where = {});

}  // namespace alertsproducer
