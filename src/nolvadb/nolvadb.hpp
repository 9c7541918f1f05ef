#pragma once
// The registry: one entry point, Opendb, with numbered operations on the
// registry file (normally "nolva.db").
#include <string>
#include <string_view>

namespace nolvadb {

// The error (empty: no error) and the result bytes of a registry operation.
// Only operations 51 and 511 set an error; its text carries data.
struct DbResult {
  std::string error;
  std::string bytes;
};

// dbname: the registry file; bkname: the operation's key; doupdate: the
// operation code (see the dispatch table in nolvadb.cpp); alginfo: the JSON
// payload or empty.
// Never throws. Safe to call from any number of threads at once: every
// operation is one transaction, so operations behave as if run one after the
// other.
DbResult Opendb(std::string_view dbname, std::string_view bkname, int doupdate, std::string_view alginfo);

}  // namespace nolvadb
