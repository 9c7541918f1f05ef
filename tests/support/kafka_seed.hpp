#pragma once
// Test support: writes records to a partition of a (mock) cluster.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Produces `values` in order to partition `partition` of `topic` and waits for
// every acknowledgement; throws std::runtime_error when one fails.
void produce_records(const std::string& bootstrap, const std::string& topic, std::int32_t partition,
                     const std::vector<std::string>& values);

// `count` small JSON records {"n":FIRST},{"n":FIRST+1},…
std::vector<std::string> numbered_records(int count, int first = 0);

}  // namespace testsupport
