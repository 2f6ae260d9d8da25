#pragma once
// The outgoing message and its options as JSON: how queued sends are kept on disk and how
// `parvel text outgoing-message` reads its input.

#include "mail/outgoing_message.hpp"

#include <nlohmann/json_fwd.hpp>

namespace parvel::compose {

nlohmann::json outgoingMessageToJson(const mail::OutgoingMessage& message);
// Throws std::invalid_argument with a Dutch message for input that is not a message.
mail::OutgoingMessage outgoingMessageFromJson(const nlohmann::json& j);

nlohmann::json sendOptionsToJson(const mail::SendOptions& options);
mail::SendOptions sendOptionsFromJson(const nlohmann::json& j);

} // namespace parvel::compose
