#pragma once
// Whether a mail was written by the user.

#include "mail/records.hpp"

#include <string_view>

namespace parvel::mail {

// True when the sender's address equals `ownAddress` (both trimmed and lower-cased). With an
// empty own address the demo owner counts as the user. Labels such as "SENT" do not matter.
bool isOwnMail(const Mail& mail, std::string_view ownAddress);

} // namespace parvel::mail
