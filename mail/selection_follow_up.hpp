#pragma once
// What the open thread does when the active mailbox changes under it, or when a thread of
// another mailbox is opened (a link, a search hit): the list and the pane must never show a
// thread of one mailbox while another is active.

#include "mail/records.hpp"
#include "session/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::mail {

// The two inputs the follow-up compares between one moment and the next.
struct SelectionMoment {
    std::string activeAccountId;
    std::optional<std::string> selectedThreadId;

    bool operator==(const SelectionMoment&) const = default;
};

struct SelectionFollowUp {
    enum class Kind { Nothing, ClearSelection, ActivateAccount };
    Kind kind = Kind::Nothing;
    std::string accountId; // for ActivateAccount

    bool operator==(const SelectionFollowUp&) const = default;
};

// Acts only when the selected thread names a connection other than the active account's, while
// the active account is linked and its connection is still among the backend's: a switch of
// account under an unchanged selection clears the selection; a new selection from another
// mailbox makes that mailbox's account active, or clears the selection when none is linked.
SelectionFollowUp followUpSelection(const SelectionMoment& before, const SelectionMoment& now,
                                    const std::vector<Account>& accounts,
                                    const std::vector<session::Connection>& connections);

} // namespace parvel::mail
