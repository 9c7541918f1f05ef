#pragma once
// The console line format, the log file and the standard-error logger.
// Every line of the system is built here; no other code formats the time or the level.
#include <chrono>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Info, Warn, Error };

std::string_view level_name(Level level);

// "Mon, 14 Dec 2026 13:03:19.0421 UTC": local time, four digits of fractions (cut).
std::string format_time(std::chrono::system_clock::time_point when);

// "[" time "] " LEVEL " [" text "]"
std::string console_line(Level level, std::string_view text,
                         std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The head of a console line without its closing bracket: "[" time "] " LEVEL " [" text
std::string line_head(Level level, std::string_view text);

// Writes the line and a line feed to standard output with one write call.
void print_line(std::string_view line);

void info(std::string_view text);
void warn(std::string_view text);
void error(std::string_view text);

// The standard logger: "YYYY/MM/DD hh:mm:ss " + message on standard error, one write call.
void std_logger(std::string_view message);

// Path of the log file, relative to the working directory.
inline constexpr std::string_view kLogFilePath = "./strandix/strandix.txt";

// Prints INFO "writenolvalogs" and appends `line` to the log file.
void writenolvalogs(std::string_view line);

// One log record for the log topic: compact JSON, text values escaped.
std::string log_record(std::string_view message, std::string_view service, std::string_view host, int port,
                       std::string_view servers);

}  // namespace logging
