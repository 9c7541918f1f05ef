#pragma once
// Choosing the host and port the server listens on.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace startup {

// Tries to listen on each port of `spec` ("8000" or "9000:9010") on all
// interfaces and returns the first free one, or -1. Pieces that are not numbers
// count as 0, and 0 is never a free port: it names no port of its own.
int isportfree(const std::string& spec);

struct HostPort {
  std::string host;
  int port = 0;
};

// A port the operating system chose, and the last IPv4 address of this machine's host name.
HostPort GetFreePort();

// ["prog", ip, port] from STRANDIX_IP/STRANDIX_PORT with "*" for the one not set,
// or nothing when neither is. The settings file is read only when both are
// missing from the process environment.
std::optional<std::vector<std::string>> checkenvipport();
// The same decision on given values (for the two sources above).
std::optional<std::vector<std::string>> envipport_list(const std::string& ip, const std::string& port);

// Writes "host,port" to the port file strandix.txt.
void writeoutport(const std::string& host, int port);

struct SettleInput {
  bool kubernetes = false;          // KUBERNETES is exactly "1"
  std::string host;                 // from the command line, or "localhost"
  int port = 8000;                  // from the command line spec, or 8000
  std::optional<std::string> port_arg;  // the second argument when two were given
  std::optional<std::vector<std::string>> env;  // checkenvipport()
};

// Settles the final host and port. `free_address` and `spec_check` stand for
// GetFreePort and isportfree; they are called only where a branch needs them.
HostPort settle_host_port(const SettleInput& in, const std::function<HostPort()>& free_address,
                          const std::function<int(const std::string&)>& spec_check);

}  // namespace startup
