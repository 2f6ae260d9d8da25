/*
 * Tells whether a mail was sent by the user by comparing address keys; an empty own address makes
 * the demo owner the user.
 */
#include "mail/own_mail.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "mail/identifiers.hpp"

namespace parvel::mail {

bool isOwnMail(const Mail& mail, std::string_view ownAddress) {
    const auto own = addressKey(ownAddress);
    const auto sender = addressKey(mail.from.email);
    if (own.empty())
        return sender == addressKey(frame::DemoOwnerAddress);
    return sender == own;
}

} // namespace parvel::mail
