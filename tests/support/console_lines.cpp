/*
 * Splits output into lines and, where a line starts with a bracketed weekday, date, four-digit
 * fraction time and zone, keeps only the text after it.
 */
#include "support/console_lines.hpp"

#include <regex>
#include <sstream>

namespace testsupport {

std::vector<std::string> console_lines_without_time(const std::string& output) {
  static const std::regex timed(R"(^\[[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2}\.\d{4} [^\]]*\] (.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    lines.push_back(std::regex_match(line, m, timed) ? m[1].str() : line);
  }
  return lines;
}

}  // namespace testsupport
