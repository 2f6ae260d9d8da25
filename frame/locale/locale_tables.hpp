#pragma once
// The two text tables of the interface: one entry per locale key, per language.

#include "frame/locale/locale.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace parvel::frame {

// Every key the tables hold; each language has exactly these.
inline constexpr std::size_t kLocaleKeyCount = 356;

struct LocaleEntry {
    std::string_view key;
    std::string_view text;
};

// One language's texts. Entries are sorted by key (byte order) so lookups are a binary search;
// the table only views them and never copies.
class LocaleTable {
public:
    constexpr LocaleTable() = default;
    constexpr explicit LocaleTable(std::span<const LocaleEntry> sortedEntries)
        : entries_(sortedEntries) {}

    // The text of `key`, or nothing when this language has no entry for it.
    std::optional<std::string_view> find(std::string_view key) const;

    std::span<const LocaleEntry> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::span<const LocaleEntry> entries_;
};

// The Dutch and English tables. An empty English table means "no English table": every lookup
// then falls back to Dutch.
struct LocaleTables {
    LocaleTable dutch;
    LocaleTable english;

    const LocaleTable &tableFor(Locale locale) const {
        return locale == Locale::En ? english : dutch;
    }
};

// The tables the application ships. Static data; valid for the whole run.
const LocaleTables &builtInLocaleTables();

} // namespace parvel::frame
