/*
 * Maps each ViewName to its fixed text and back. Parsing scans kAllViewNames and compares each
 * view's text, so a view missing from that array can be printed but never parsed.
 */
#include "frame/state/view_name.hpp"

namespace parvel::frame {

std::string_view viewNameText(ViewName view) {
    switch (view) {
    case ViewName::Inbox:
        return "inbox";
    case ViewName::Sent:
        return "sent";
    case ViewName::Drafts:
        return "drafts";
    case ViewName::Archive:
        return "archive";
    case ViewName::Spam:
        return "spam";
    case ViewName::Trash:
        return "trash";
    case ViewName::Reminders:
        return "reminders";
    case ViewName::RemindersWaiting:
        return "reminders-waiting";
    case ViewName::Agenda:
        return "agenda";
    case ViewName::Settings:
        return "settings";
    case ViewName::AskAi:
        return "ask-ai";
    case ViewName::AiCosts:
        return "aikosten";
    case ViewName::OutlookInboxSubfolders:
        return "outlook-inbox-subfolders";
    }
    // Reached only for a value outside the listed enumerators, such as a cast integer; that value
    // reads as the inbox.
    return "inbox";
}

std::optional<ViewName> parseViewName(std::string_view text) {
    for (ViewName view : kAllViewNames)
        if (viewNameText(view) == text)
            return view;
    return std::nullopt;
}

} // namespace parvel::frame
