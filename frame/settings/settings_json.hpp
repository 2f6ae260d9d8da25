#pragma once
// The settings state as the JSON of the "parvel-settings" entry, and back. Internal to the
// settings library (it pulls in nlohmann-json).

#include "frame/settings/settings_state.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parvel::frame {

// The persisted fields: every section, the categories and the language, without the four
// credentials (those never go into the entry).
nlohmann::json settingsToJson(const SettingsState& state);

// Reads a stored state. Whatever is missing takes its default; whatever is present but broken
// (wrong type, unknown choice, out of range) also takes its default and is named in `problems`
// as "section.field", so that nothing the user set vanishes without a trace. Never throws.
// Credentials found in the state (older entries) are read into the integrations section.
SettingsState settingsFromJson(const nlohmann::json& state, std::vector<std::string>& problems);

// A value brought into a whole-number rule: rounded (floor(x + 0.5)), put on its step and
// clamped; a value that is not a number becomes the lowest allowed.
int roundAndClamp(double value, int min, int max, int step);

// "  #AbC123 " → "#AbC123"; nothing when the trimmed text is not a hexadecimal colour.
std::optional<std::string> trimmedHexColour(std::string_view text);

// Days 1 to 7, sorted, each once; anything else dropped.
std::vector<int> normalisedWeekdays(std::vector<int> days);

} // namespace parvel::frame
