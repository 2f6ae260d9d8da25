#pragma once
// The views of the main shell (UiState::activeView). The text names are the ones the address
// bar and stored state use ("reminders-waiting", "outlook-inbox-subfolders"), so they never
// change; code compares the enum, never the text.

#include <array>
#include <optional>
#include <string_view>

namespace parvel::frame {

enum class ViewName {
    Inbox,
    Sent,
    Drafts,
    Archive,
    Spam,
    Trash,
    Reminders,
    RemindersWaiting,
    Agenda,
    Settings,
    AskAi,
    AiCosts,
    OutlookInboxSubfolders,
};

inline constexpr std::array kAllViewNames = {ViewName::Inbox,
                                             ViewName::Sent,
                                             ViewName::Drafts,
                                             ViewName::Archive,
                                             ViewName::Spam,
                                             ViewName::Trash,
                                             ViewName::Reminders,
                                             ViewName::RemindersWaiting,
                                             ViewName::Agenda,
                                             ViewName::Settings,
                                             ViewName::AskAi,
                                             ViewName::AiCosts,
                                             ViewName::OutlookInboxSubfolders};

// "inbox", "sent", …, "aikosten", "outlook-inbox-subfolders".
std::string_view viewNameText(ViewName view);
// The view a text names exactly (case matters, as in the address); nothing for any other text.
std::optional<ViewName> parseViewName(std::string_view text);

} // namespace parvel::frame
