#pragma once
// The multi-topic stream: one poll of a page whose topic type is "generic"
// reads every topic of its request and stores one JSON array.
#include <string_view>

#include "hub/hub.hpp"

namespace streaming {

// The consumer id in every envelope of this stream, whatever the page sent.
inline constexpr std::string_view kStreamConsumerId = "StreamConsumerViz";

void consumetopicstream(const hub::TextList& clientinfo, const hub::ConnPtr& client);

}  // namespace streaming
