#pragma once
// Where the server listens: --host as an IP literal or a host name ("localhost"), resolved to
// the addresses to bind, and a loud warning when any of them is reachable beyond this machine.

#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

// IP literals are taken as they are; names are resolved (every address they have). Throws
// std::runtime_error with a Dutch message when nothing usable comes back.
std::vector<std::string> resolveListenHost(const std::string& host);

// The warning to print when an address is not loopback; nothing when all are.
std::optional<std::string> exposureWarning(const std::vector<std::string>& addresses);

} // namespace parvel::backend
