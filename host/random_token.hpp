#pragma once
// Unguessable identifiers for things only their owner may name (a page on /events, the key of
// the desktop bridge).

#include <string>

namespace parvel::host {

// 128 random bits from the kernel, as 32 lower-case hex digits. Throws std::runtime_error when
// the kernel has none to give.
std::string randomToken();

} // namespace parvel::host
