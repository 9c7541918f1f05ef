#pragma once
// "/ws": the Beast WebSocket transport of a dashboard page (`handleConnections`).
#include <boost/asio/thread_pool.hpp>

#include "http/router.hpp"

namespace hub {

// The upgrade handler for the plain and the TLS listener. Record handling runs
// on `pool`; reads and writes run on the connection's strand.
http::UpgradeHandler handleConnections(boost::asio::thread_pool& pool);

}  // namespace hub
