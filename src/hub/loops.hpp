#pragma once
// The two endless dashboard loops. The polling loop starts, for each idle page,
// the engine its request selects, and each stored action once; the broadcast
// loop sends each ready reply to its page.
#include <functional>
#include <string>

#include "hub/hub.hpp"

namespace hub {

struct Engines {
  std::function<void(TextList actions, ConnPtr page)> doAction;
  std::function<void(TextList request, ConnPtr page, std::string maintopic)> consumefromtopic;
  std::function<void(TextList request, ConnPtr page)> consumetopicstream;
  std::function<void(TextList request, ConnPtr page)> consumergroupconsumefromtopic;
};

// One pass of each loop (exposed for tests); the loops run them forever.
void polling_pass(const Engines& engines);
void broadcast_pass();

// Starts handleMessages and sendMessages as their own threads.
void start_dashboard_loops(Engines engines);

}  // namespace hub
