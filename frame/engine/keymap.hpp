#pragma once
// The snapshot of active key bindings the engine pushes to the client. The client decides on
// its own, synchronously, whether a key press is taken (default prevented) — waiting for the
// engine's answer would be too late to stop the browser's default.

#include <map>
#include <string>
#include <vector>

namespace parvel::frame {

// Whether a binding fires while focus is in a text field. By default only chords with Ctrl or
// Meta, and Escape and Tab, reach bindings from inside a field, so typing stays typing.
enum class KeysInFields { ModifiedOnly, Always };

struct KeyBinding {
    std::string keys;   // "Mod+k", "Shift+?", "g i" (a sequence), "Escape"
    std::string action; // handler name the matched key is sent to
    std::string arg;
    KeysInFields inFields = KeysInFields::ModifiedOnly;
    // The binding declines (the key keeps its default) while any of these holds: a flag of the
    // snapshot ("hasBulkSelection", "!hasBulkSelection" for its negation) or a client
    // condition ("textSelected", "inField").
    std::vector<std::string> declineWhen;

    bool operator==(const KeyBinding&) const = default;
};

struct Keymap {
    std::vector<KeyBinding> bindings; // first match in this order wins
    std::map<std::string, bool> flags;

    bool operator==(const Keymap&) const = default;
};

} // namespace parvel::frame
