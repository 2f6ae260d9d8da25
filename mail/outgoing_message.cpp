/*
 * Any mode other than Scheduled is named "now".
 */
#include "mail/outgoing_message.hpp"

namespace parvel::mail {

const char* sendModeName(SendMode mode) {
    return mode == SendMode::Scheduled ? "scheduled" : "now";
}

} // namespace parvel::mail
