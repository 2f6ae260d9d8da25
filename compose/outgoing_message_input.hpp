#pragma once
// Builds the outgoing message from one JSON description of what a composer holds (typed text,
// recipients, signature, forwarded mail, files), so the bodies can be checked from outside the
// composer: `parvel text outgoing-message`.

#include <nlohmann/json_fwd.hpp>

namespace parvel::compose {

// {"message": …, "sendOptions": …}; {"error": text} when an attachment cannot be sent.
// Throws std::invalid_argument (Dutch message) for input that does not describe a message.
nlohmann::json outgoingMessageFromInput(const nlohmann::json& input);

} // namespace parvel::compose
