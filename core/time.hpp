#pragma once
// Durations are milliseconds; moments are wall-clock instants with millisecond precision.

#include <chrono>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

namespace parvel::core {

using Millis = std::chrono::milliseconds;
using Instant = std::chrono::sys_time<Millis>;

inline Instant instantFromEpochMillis(std::int64_t ms) { return Instant{Millis{ms}}; }
inline std::int64_t epochMillis(Instant t) { return t.time_since_epoch().count(); }

// "2026-12-15T09:30:00.000Z": UTC with milliseconds, so texts order as the moments do.
std::string toIsoString(Instant t);

// Reads ISO-8601 with an offset or "Z" ("2026-12-15T10:30:00+01:00", "2026-12-15T09:30Z",
// fractions of a second optional). Returns nothing for anything else.
std::optional<Instant> parseIsoInstant(std::string_view text);

} // namespace parvel::core
