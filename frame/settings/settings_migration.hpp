#pragma once
// Brings a stored settings state of an older version up to the current one. Internal to the
// settings library.

#include <nlohmann/json.hpp>

namespace parvel::frame {

// Runs every step above `fromVersion` in order on the stored state. A step only touches a
// section the stored state has (as an object); what it does not know stays as it was, so a
// user's values are never replaced by defaults here. Never throws.
nlohmann::json migrateSettings(nlohmann::json state, int fromVersion);

} // namespace parvel::frame
