// The lookup tables of the interface texts: a copy of the rows sorted by key that the compiler
// builds, together with the checks below.

#include "frame/locale/locale_rows.hpp"
#include "frame/locale/locale_tables.hpp"

#include <algorithm>
#include <array>

namespace parvel::frame {

namespace {

constexpr std::array<LocaleRow, kLocaleKeyCount>
sortedByKey(std::array<LocaleRow, kLocaleKeyCount> rows) {
    std::sort(rows.begin(), rows.end(),
              [](const LocaleRow& a, const LocaleRow& b) { return a.key < b.key; });
    return rows;
}

constexpr auto kSortedRows = sortedByKey(kLocaleRows);

// A short array would leave empty rows behind; a repeated key would make one row unreachable.
constexpr bool everyRowComplete() {
    return std::all_of(kLocaleRows.begin(), kLocaleRows.end(), [](const LocaleRow& row) {
        return !row.key.empty() && !row.nl.empty() && !row.en.empty();
    });
}

constexpr bool keysUnique() {
    return std::adjacent_find(kSortedRows.begin(), kSortedRows.end(),
                              [](const LocaleRow& a, const LocaleRow& b) {
                                  return a.key == b.key;
                              }) == kSortedRows.end();
}

static_assert(everyRowComplete(), "every locale key needs a Dutch and an English text");
static_assert(keysUnique(), "a locale key appears twice");

template <std::string_view LocaleRow::*Text>
constexpr std::array<LocaleEntry, kLocaleKeyCount> languageColumn() {
    std::array<LocaleEntry, kLocaleKeyCount> entries{};
    for (std::size_t i = 0; i < kSortedRows.size(); ++i) {
        entries[i] = LocaleEntry{kSortedRows[i].key, kSortedRows[i].*Text};
    }
    return entries;
}

constexpr auto kDutch = languageColumn<&LocaleRow::nl>();
constexpr auto kEnglish = languageColumn<&LocaleRow::en>();

constexpr LocaleTables kBuiltIn{LocaleTable(kDutch), LocaleTable(kEnglish)};

} // namespace

const LocaleTables& builtInLocaleTables() {
    return kBuiltIn;
}

} // namespace parvel::frame
