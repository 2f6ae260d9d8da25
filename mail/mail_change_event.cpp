/*
 * Names a change event by its variant index, so the name list must follow the variant's order.
 */
#include "mail/mail_change_event.hpp"

namespace parvel::mail {

const char* mailChangeTypeName(const MailChangeEvent& event) {
    constexpr const char* kNames[] = {"thread-updated", "mail-added", "mail-updated",
                                      "mail-removed"};
    return kNames[event.index()];
}

} // namespace parvel::mail
