#pragma once
// One message from the engine to the client: changed regions, then commands to run after them.

#include "frame/engine/address.hpp"
#include "frame/engine/client_command.hpp"
#include "frame/engine/keymap.hpp"
#include "frame/engine/region.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parvel::frame {

struct AddressUpdate {
    Address address;
    HistoryMode mode = HistoryMode::Replace;
};

// Attributes and style properties of the document's root element (<html>): the theme, density,
// accent colour and language the style sheet reads. Each patch carries the complete set.
struct RootAttributes {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::pair<std::string, std::string>> properties; // CSS custom properties
    friend bool operator==(const RootAttributes&, const RootAttributes&) = default;
};

struct Patch {
    // Set when the list or order of regions changed: the client rebuilds the root's sections
    // in this order (morphing what stays) and `regions` then holds every region.
    std::optional<std::vector<std::string>> layout;
    std::vector<Region> regions;
    std::vector<ClientCommand> commands;
    std::optional<AddressUpdate> address;
    std::optional<Keymap> keymap;
    std::optional<std::string> title;
    std::optional<RootAttributes> root;

    bool empty() const {
        return !layout && regions.empty() && commands.empty() && !address && !keymap && !title &&
               !root;
    }
};

} // namespace parvel::frame
