#pragma once
#include <string>

namespace startup {

inline constexpr std::string_view kProductVersion = "2.3.44";
inline constexpr std::string_view kDateCompiled = "January 22, 2023";

// The start-up banner, written as one message through the standard logger.
std::string banner_text(const std::string& os, const std::string& arch, const std::string& host, int port);

}  // namespace startup
