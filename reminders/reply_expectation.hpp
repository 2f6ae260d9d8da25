#pragma once
// Does an outgoing mail text ask the recipient for an answer, or does it only inform?
// Pure and deterministic; bounded time on any input.

#include <string_view>

namespace parvel::reminders {

// A question, an explicit ask for a reaction, or a soft ask ("laat me weten", "kun je").
// A short acknowledgement question ("ok?", "past dat?") does not count. Empty text: false.
bool expectsReply(std::string_view text);

// FYI notes, thanks-only replies, "doorgegeven aan …": two informational signals, or one
// without any ask. Empty text counts as informational.
bool isInformational(std::string_view text);

// Informational and asking nothing; empty text is a status update.
bool isStatusUpdate(std::string_view text);

} // namespace parvel::reminders
