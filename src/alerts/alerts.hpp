#pragma once
// Consumer inactivity alerts: the checks that list active consumers which have
// not read for more than a rule's number of days, and send the list by e-mail,
// deactivate them, or post one ServiceNow incident each. The rules come from
// consumeralerts.json; each check writes its CSV alert file and reads it back.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace algoutils {
class EnvFile;
}

namespace alerts {

// Where a check reads and writes and what it talks to. The defaults are the
// server's: the working directory, nolva.db, the system clock and nolva.env;
// tests point them at their own folder, registry, clock and settings.
struct Workspace {
  std::filesystem::path folder = ".";  // rule files and alert files
  std::string registry = "nolva.db";
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
  algoutils::EnvFile* settings = nullptr;                      // mail and ServiceNow settings; null: nolva.env
};

// The result texts a check hands to whoever started it.
inline constexpr const char* kNoAlertsFound = "Success: No alerts found.";
inline constexpr const char* kCheckYourEmail = "Success: Check your email.";
inline constexpr const char* kCheckServiceNow = "Success: Check ServiceNow for tickets.";

// What a listing found: the rows of its alert file and the file's header line.
struct Listing {
  std::vector<std::string> rows;
  std::string columns;
};

// The three checks. Each appends its result text, if it has one, to `reply`.
// "Send email" stops at the first mail that fails and has no result text.
void CheckconsumeralertsSendemail(std::string& reply, const Workspace& where = {});
void CheckconsumeralertsAutodisable(std::string& reply, const Workspace& where = {});
void CheckconsumeralertsServicenow(std::string& reply, const Workspace& where = {});

// Builds the alert file `types` + ".txt" of consumers inactive for more than
// `maxdays` days and returns its rows and header. The last two act only when
// `types` is their own stem ("consumerautodisable", "consumerservicenow").
Listing Checkdb(const std::string& types, std::int64_t maxdays, const Workspace& where = {});
Listing Checkdbautodisable(const std::string& types, std::int64_t maxdays, const Workspace& where = {});
Listing Checkdbservicenow(const std::string& types, std::int64_t maxdays, const Workspace& where = {});

}  // namespace alerts
