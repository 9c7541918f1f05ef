#pragma once
// Console output as lines with the time stamp taken off, so tests compare the
// level and the text exactly: "[Mon, 14 Dec 2026 13:03:19.0421 UTC] INFO [x]"
// becomes "INFO [x]". Lines without a time stamp are kept as they are.
#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> console_lines_without_time(const std::string& output);

}  // namespace testsupport
