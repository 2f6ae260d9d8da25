/*
 * Translates between the interface address and the view and thread it names. readAddressState
 * reads "view" and "thread" and keeps only a view from kAddressViews and a non-blank, trimmed
 * thread. addressQuery writes the query for a new state, carrying the three connection parameters
 * over unchanged and percent-encoding only what it adds itself. historyTarget resolves what back
 * or forward should show. threadWindowUrl builds the standalone address a new window opens at.
 */
#include "views/address_state.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace parvel::views {
namespace {

using frame::ViewName;

// Every view but the usage dashboard, which has its own path.
constexpr std::array kAddressViews{
    ViewName::Inbox,  ViewName::Archive, ViewName::Reminders, ViewName::RemindersWaiting,
    ViewName::Sent,   ViewName::Drafts,  ViewName::Spam,      ViewName::Trash,
    ViewName::Agenda, ViewName::AskAi,   ViewName::Settings,  ViewName::OutlookInboxSubfolders};

// The only parameters of the current query that survive a rewrite of the address. They are copied
// in the order and encoding they came in.
constexpr std::array<std::string_view, 3> kKeptParams{"mail_connected", "provider", "connectionId"};

// Blank or empty text gives an empty string, which readAddressState treats as no thread. For
// example, " t1\n" gives "t1".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Percent-encodes a query value: letters, digits and "-_.~" stay.
std::string encodeComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes above 127 valid for std::isalnum. Such bytes, like
    // any other outside the kept set, are encoded one by one.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: a space, 0x20, becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The raw "name=value" pieces of a query, in order.
std::vector<std::string_view> queryPieces(std::string_view query) {
    std::vector<std::string_view> pieces;
    while (!query.empty()) {
        const auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        // Empty pieces from "&&" or a trailing "&" are dropped. "a=1&&b" gives "a=1" and "b".
        if (!piece.empty())
            pieces.push_back(piece);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return pieces;
}

} // namespace

// A view that does not parse, or is not in kAddressViews (such as the usage dashboard), leaves
// `view` unset instead of failing.
AddressState readAddressState(const frame::Address& address) {
    AddressState state;
    if (auto text = address.queryParam("view"))
        if (auto view = frame::parseViewName(*text);
            view &&
            std::find(kAddressViews.begin(), kAddressViews.end(), *view) != kAddressViews.end())
            state.view = *view;
    if (auto thread = address.queryParam("thread")) {
        auto id = trimmed(*thread);
        if (!id.empty())
            state.thread = std::move(id);
    }
    return state;
}

std::string addressQuery(const frame::Address& current, ViewName view,
                         const std::optional<std::string>& thread) {
    std::string query;
    // Joins the pieces with '&', with none before the first.
    auto add = [&](std::string piece) {
        if (!query.empty())
            query += '&';
        query += piece;
    };
    for (auto piece : queryPieces(current.query)) {
        // The name is everything before the first '='. A piece without '=' is all name. A kept
        // parameter that appears twice is copied twice.
        const auto name = piece.substr(0, piece.find('='));
        for (auto kept : kKeptParams)
            if (name == kept)
                add(std::string(piece)); // as it came: its encoding is the caller's
    }
    // The inbox without a thread writes no "view". With a thread, the view is always written, the
    // inbox included, so the thread is read back in the right view.
    if (view != ViewName::Inbox || thread)
        add("view=" + encodeComponent(frame::viewNameText(view)));
    if (thread)
        add("thread=" + encodeComponent(*thread));
    return query;
}

// The dashboard path wins outright. A valid "view" comes next. A "view" that was present but
// rejected keeps the current view, unless the dashboard is showing. With no "view" at all, the
// result is the inbox. For example, "?view=bogus" while Sent shows gives Sent.
HistoryTarget historyTarget(const frame::Address& address, ViewName currentView) {
    if (address.path == kUsageDashboardPath)
        return {ViewName::AiCosts, std::nullopt};
    auto state = readAddressState(address);
    ViewName view = ViewName::Inbox;
    if (state.view)
        view = *state.view;
    else if (currentView != ViewName::AiCosts && address.queryParam("view"))
        view = currentView;
    return {view, std::move(state.thread)};
}

// Unlike addressQuery, this keeps no connection parameters and always writes the view, so an inbox
// thread gives "/?view=inbox&thread=t1" as the test expects.
std::string threadWindowUrl(std::string_view path, ViewName view, std::string_view thread) {
    return std::string(path) + "?view=" + encodeComponent(frame::viewNameText(view)) +
           "&thread=" + encodeComponent(thread);
}

} // namespace parvel::views
