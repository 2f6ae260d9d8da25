/*
 * Finds a key's text by binary search over the sorted entries. The first entry not below the key
 * must equal it exactly, otherwise nothing is returned.
 */
#include "frame/locale/locale_tables.hpp"

#include <algorithm>

namespace parvel::frame {

std::optional<std::string_view> LocaleTable::find(std::string_view key) const {
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const LocaleEntry &entry, std::string_view wanted) { return entry.key < wanted; });
    if (found == entries_.end() || found->key != key) {
        return std::nullopt;
    }
    return found->text;
}

} // namespace parvel::frame
