/*
 * Builds the banner as one string: two blank lines, a rule of stars, fixed product lines with the
 * version and compile date from the header constants, the running-address line, then a closing
 * rule with no newline after it.
 */
#include "startup/banner.hpp"

#include <fmt/format.h>

namespace startup {

std::string banner_text(const std::string& os, const std::string& arch, const std::string& host, int port) {
  const std::string stars(118, '*');
  std::string text = "\n\n";
  text += stars + "\n";
  text += "STRANDIX - live Kafka dashboards, topic registry and inactivity alerts\n";
  text += " Streaming Insights For Predictions, Optimization, Anomalies, and Lumo Dashboards (Using Web Sockets)\n";
  text += "\n";
  text += fmt::format("Product Version: {}\n", kProductVersion);
  text += fmt::format("Date Compiled: {}\n", kDateCompiled);
  text += "Maker: the Strandix developers\n";
  text += "Web site: https://strandix.example\n";
  text += "Support: support@strandix.example\n";
  text += "Issues: https://strandix.example/issues\n";
  text += "\n";
  // The four arguments are inserted as given, without any checks.
  text += fmt::format("-->Strandix is running (HTTP) on {} ({}) and Listening on {} port {}\n", os, arch, host, port);
  text += stars;
  return text;
}

}  // namespace startup
