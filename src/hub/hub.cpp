/*
 * Holds the single process-wide Hub and lets engines publish a page's reply together with its
 * ready state.
 */
#include "hub/hub.hpp"

#include <mutex>

namespace hub {

Hub& hub() {
  static Hub instance;
  return instance;
}

void store_reply(const ConnPtr& page, const std::string& reply) {
  Hub& h = hub();
  // The exclusive lock waits for any pass holding the shared lock, so no pass sees a reply without
  // its state.
  std::unique_lock lock(h.mutex);
  h.broadcastjson.UpdateKeySock(page, reply);
  h.processing.UpdateKeySock(page, kReplyReady);
}

}  // namespace hub
