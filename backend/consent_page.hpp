#pragma once
// The local stand-in for a provider's sign-in and consent step. It says plainly that it is a
// simulation; nothing leaves this machine.

#include "session/records.hpp"

#include <optional>
#include <string>

namespace parvel::backend {

struct ConsentPage {
    session::MailProviderKind provider = session::MailProviderKind::Gmail;
    std::string state;
    int months = 0;
    std::optional<std::string> signedInAs; // nothing: the page asks for the Parvel sign-in
    std::string suggestedMailbox;
    std::string suggestedName;
    std::optional<std::string> error;
};

std::string renderConsentPage(const ConsentPage& page);
// A plain page for a flow that cannot go on (unknown provider, switched off, expired, …).
std::string renderProblemPage(const std::string& title, const std::string& text);

} // namespace parvel::backend
