#pragma once
// Optional members of the records exchanged as JSON: an absent or null member reads as nothing,
// and nothing is left out when written. Templates over the JSON type, so this header does not
// pull the JSON library into code that only includes it for the declarations.

#include <optional>

namespace parvel::core {

// `out` becomes the member's value, or nothing when the member is absent or null. A member of
// the wrong type throws the JSON library's own type error, as a required member would.
template <typename Json, typename T>
void readOptional(const Json& j, const char* name, std::optional<T>& out) {
    out.reset();
    if (auto it = j.find(name); it != j.end() && !it->is_null())
        out = it->template get<T>();
}

// Writes the member only when there is a value.
template <typename Json, typename T>
void writeOptional(Json& j, const char* name, const std::optional<T>& value) {
    if (value)
        j[name] = *value;
}

} // namespace parvel::core
