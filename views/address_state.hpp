#pragma once
// The view and the selected thread kept in the interface address ("?view=sent&thread=…"), so
// a thread opens in a new window at its own address and back and forward work. The address is
// read once at start and then replaced, never pushed.

#include "frame/engine/address.hpp"
#include "frame/state/view_name.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::views {

inline constexpr std::string_view kUsageDashboardPath = "/aikosten";

struct AddressState {
    std::optional<frame::ViewName> view; // only a view the address may name
    std::optional<std::string> thread;   // non-empty, trimmed
    bool operator==(const AddressState&) const = default;
};

AddressState readAddressState(const frame::Address& address);

// The query for this view and thread: "mail_connected", "provider" and "connectionId" of the
// current query kept, "view" unless it is the inbox without a thread, "thread" when one is
// selected. Without the leading "?".
std::string addressQuery(const frame::Address& current, frame::ViewName view,
                         const std::optional<std::string>& thread);

// What back or forward asks for: the view (already resolved for "/aikosten" and a missing view
// while the dashboard shows) and the thread to select, or none.
struct HistoryTarget {
    frame::ViewName view = frame::ViewName::Inbox;
    std::optional<std::string> thread;
    bool operator==(const HistoryTarget&) const = default;
};
HistoryTarget historyTarget(const frame::Address& address, frame::ViewName currentView);

// The address that opens this thread in a new window: path, view and thread alone.
std::string threadWindowUrl(std::string_view path, frame::ViewName view, std::string_view thread);

} // namespace parvel::views
