#pragma once
// One input from the surface, already decoded. The client script forwards only what the
// engine needs to decide; every decision is made here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace parvel::frame {

enum class EventKind {
    Click,   // an element with data-cmd (and data-arg) was activated
    Input,   // a data-bind field changed while typing
    Change,  // a data-bind field was committed (blur, select, checkbox)
    Key,     // the key matcher matched a binding, or a field key policy named a command
    Scroll,  // scroll position of a data-scroll element
    Drop,    // a drop payload on a data-drop element
    Size,    // a measured element size (data-measure)
    Focus,   // focus entered or left an element with data-focus-cmd
    Address, // the user moved through history (back/forward)
    Dialog,  // an in-app dialog was answered
    Hover,   // the pointer rested on (inside "true") or left an element with data-hover-cmd
    Dismiss, // an element with data-dismiss was dismissed ("reason": outside, esc, resize, scroll)
    Visibility, // the page became hidden or visible again (arg "hidden" or "visible")
    Network,    // the system's network came or went (arg "online" or "offline")
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
};

struct Event {
    EventKind kind = EventKind::Click;
    std::string name; // the handler it goes to (data-cmd, data-bind, action id, …)
    std::string arg;  // data-arg, when the element carried one
    Modifiers modifiers;
    // Everything else the client sent (value, selStart, selEnd, seq, top, height, payload …),
    // as text: handlers read what they expect and treat the rest as absent.
    std::map<std::string, std::string> fields;

    std::optional<std::string> field(const std::string& key) const;
    // The field as a whole number; absent or not a number gives nothing.
    std::optional<std::int64_t> number(const std::string& key) const;
};

} // namespace parvel::frame
