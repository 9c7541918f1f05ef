/*
 * Tests for startup port selection. isportfree takes a single port or a "low:high" range and
 * returns the first port it can use, or -1. envipport_list turns environment host and port values
 * into an argument list. settle_host_port combines its input with two injected functions to choose
 * the final host and port, and writeoutport records that choice in a file. TakenPort holds a real
 * listening socket so that "taken" means genuinely bound, and the Settle functor lets the decision
 * table decide which address is free and which port specs pass.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

#include "startup/ports.hpp"
#include "support/process.hpp"

namespace {

using startup::HostPort;
using startup::SettleInput;

// Holds a port taken on all interfaces for the test's duration.
class TakenPort {
 public:
  // Binding port 0 makes the kernel choose an unused port, and getsockname reads back which one.
  // Listening on INADDR_ANY keeps that port busy on every interface until the destructor closes
  // the socket.
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// Only a free single port is returned unchanged. A taken port, an all-taken range, a negative
// number, text, empty input, three pieces and a reversed range all give -1.
TEST(IsPortFree, SpecificationsTable) {
  TakenPort taken;
  const int free_port = testsupport::free_loopback_port();
  const std::string t = std::to_string(taken.port());
  const std::string f = std::to_string(free_port);
  struct Case {
    std::string spec;
    int want;
  };
  const Case cases[] = {
      {f, free_port},                                  // a free single port
      {t, -1},                                         // a taken single port
      {t + ":" + t, -1},                               // a range with only taken ports
      {"-1", -1},                                      // not a port
      {"abc", -1},                                     // a non-number counts as 0, which names no port
      {"", -1},
      {"1:2:3", -1},                                   // three pieces
      {"5:1", -1},                                     // empty range
  };
  for (const auto& c : cases) EXPECT_EQ(startup::isportfree(c.spec), c.want) << "spec '" << c.spec << "'";
}

// Port p is taken, so a range from p to p+20 must return a later port, with the upper end
// inclusive.
TEST(IsPortFree, RangeSkipsTakenPorts) {
  TakenPort taken;
  // The port after the taken one is usually free; find a range whose first port is taken.
  const int p = taken.port();
  const int got = startup::isportfree(std::to_string(p) + ":" + std::to_string(p + 20));
  EXPECT_GT(got, p);
  EXPECT_LE(got, p + 20);
}

// The result is "prog" followed by host and port, with "*" standing in for whichever one is empty.
// When both are empty there is no list at all.
TEST(CheckEnvIpPort, FourOutcomes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(startup::envipport_list("10.0.0.1", "9000"), (V{"prog", "10.0.0.1", "9000"}));
  EXPECT_EQ(startup::envipport_list("10.0.0.1", ""), (V{"prog", "10.0.0.1", "*"}));
  EXPECT_EQ(startup::envipport_list("", "9000"), (V{"prog", "*", "9000"}));
  EXPECT_EQ(startup::envipport_list("", ""), std::nullopt);
}

// Settling with stand-ins for the free address and the port check.
struct Settle {
  // This is the pair the free-address function returns, used whenever a case falls back.
  HostPort free{"192.0.2.7", 40000};
  // This maps a port spec to the port the check returns. Any spec not listed gives -1, the same
  // answer as a taken port.
  std::map<std::string, int> checks;
  HostPort operator()(const SettleInput& in) const {
    return startup::settle_host_port(
        in, [this] { return free; },
        [this](const std::string& spec) {
          auto it = checks.find(spec);
          return it == checks.end() ? -1 : it->second;
        });
  }
};

// SettleInput is built from a flag, host, port, optional port spec and optional environment list.
// With no spec, or with the flag set, the free pair is used. A given host keeps its spec's result,
// even -1. A "*" host takes the free host and the range result, or the free pair if the range
// fails. Environment values override: "*" as the port takes the free port, a failing port falls
// back to the free pair, and the environment host "localhost" gives the free pair.
TEST(SettleHostPort, DecisionTable) {
  using V = std::vector<std::string>;
  Settle s;
  // Only "9000" (giving 9000) and "9000:9010" (giving 9003) pass the check, so "9100" and
  // "9100:9110" count as taken.
  s.checks = {{"9000", 9000}, {"9000:9010", 9003}};
  struct Case {
    const char* name;
    SettleInput in;
    HostPort want;
  };
  const Case cases[] = {
      {"no arguments", {false, "localhost", 8000, std::nullopt, std::nullopt}, {"192.0.2.7", 40000}},
      {"loopback and free port", {false, "127.0.0.1", 9000, "9000", std::nullopt}, {"127.0.0.1", 9000}},
      {"port taken", {false, "10.1.2.3", 9100, "9100", std::nullopt}, {"10.1.2.3", -1}},
      {"star host with range", {false, "*", 9000, "9000:9010", std::nullopt}, {"192.0.2.7", 9003}},
      {"star host, range all taken", {false, "*", 9100, "9100:9110", std::nullopt}, {"192.0.2.7", 40000}},
      {"kubernetes", {true, "localhost", 8000, std::nullopt, std::nullopt}, {"192.0.2.7", 40000}},
      {"env ip and port", {false, "localhost", 8000, std::nullopt, V{"prog", "127.0.0.1", "9000"}}, {"127.0.0.1", 9000}},
      {"env ip only", {false, "localhost", 8000, std::nullopt, V{"prog", "127.0.0.1", "*"}}, {"127.0.0.1", 40000}},
      {"env port only", {false, "localhost", 8000, std::nullopt, V{"prog", "*", "9000"}}, {"192.0.2.7", 9000}},
      {"env port only, taken", {false, "localhost", 8000, std::nullopt, V{"prog", "*", "9100"}}, {"192.0.2.7", 40000}},
      {"env ip localhost", {false, "127.0.0.1", 9000, "9000", V{"prog", "localhost", "9000"}}, {"192.0.2.7", 40000}},
  };
  for (const auto& c : cases) {
    const HostPort got = s(c.in);
    EXPECT_EQ(got.host, c.want.host) << c.name;
    EXPECT_EQ(got.port, c.want.port) << c.name;
  }
}

// The file is written in the current directory, so the test switches into a temporary directory
// and then restores it. The second call replaces the first, and the file must hold just
// "host,port" with no newline.
TEST(WriteOutPort, HoldsHostCommaPortWithoutLineEnd) {
  const std::string dir = testsupport::make_temp_dir("portfile");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  startup::writeoutport("10.0.0.5", 8000);
  startup::writeoutport("127.0.0.1", 81);  // truncated, not appended
  std::filesystem::current_path(cwd);
  EXPECT_EQ(testsupport::read_file(dir + "/strandix.txt"), "127.0.0.1,81");
}

}  // namespace
