#pragma once
// In-app dialogs in place of alert/confirm/prompt: the engine cannot block for an answer, so a
// dialog is rendered over the screen and the answer arrives later through a callback.

#include <functional>
#include <optional>
#include <string>

namespace parvel::frame {

enum class DialogKind { Alert, Confirm, Prompt };
enum class DialogOutcome { Accepted, Declined };

struct DialogRequest {
    DialogKind kind = DialogKind::Confirm;
    std::string message;
    std::string defaultValue; // prompts only
    std::string acceptLabel = "OK";
    std::string declineLabel; // empty: "Annuleren" in the interface's language
};

struct DialogAnswer {
    DialogOutcome outcome = DialogOutcome::Declined;
    std::string value; // what the prompt's field held when accepted
};

using DialogCallback = std::function<void(DialogAnswer)>;

} // namespace parvel::frame
