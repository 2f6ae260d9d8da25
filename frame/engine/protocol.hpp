#pragma once
// The wire format between engine and client: JSON text both ways, the same over the desktop's
// script message handler and serve mode's WebSocket.

#include "frame/engine/address.hpp"
#include "frame/engine/event.hpp"
#include "frame/engine/patch.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace parvel::frame {

// The page (re)loaded: start a fresh run with this address.
struct HelloMessage {
    Address address;
};

// The link hand-off asks to open an address outside the application.
struct OpenUrlMessage {
    std::string url;
};

struct EventMessage {
    Event event;
};

// Anything unreadable; the reason is for the log only.
struct InvalidMessage {
    std::string reason;
};

using ClientMessage = std::variant<HelloMessage, OpenUrlMessage, EventMessage, InvalidMessage>;

ClientMessage decodeClientMessage(std::string_view text);
std::string encodePatch(const Patch& patch);

} // namespace parvel::frame
