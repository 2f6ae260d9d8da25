#pragma once
// One message from the engine to the client: changed regions, then commands to run after them.

#include "frame/engine/address.hpp"
#include "frame/engine/client_command.hpp"
#include "frame/engine/keymap.hpp"
#include "frame/engine/region.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::frame {

struct AddressUpdate {
    Address address;
    HistoryMode mode = HistoryMode::Replace;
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

    bool empty() const {
        return !layout && regions.empty() && commands.empty() && !address && !keymap && !title;
    }
};

} // namespace parvel::frame
