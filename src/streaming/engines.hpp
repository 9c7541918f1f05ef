#pragma once
// The streaming engines as the dashboard hub starts them, and what a page's
// session needs from Kafka.
#include "hub/loops.hpp"
#include "hub/session.hpp"

namespace streaming {

// The engines and the dashboard action, for the polling loop.
hub::Engines engines();

// Partition counts and the page's own client and consumer, for the sessions.
hub::SessionServices session_services();

}  // namespace streaming
