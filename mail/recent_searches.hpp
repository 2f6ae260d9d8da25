#pragma once
// The last ten searches, newest first, kept across runs in the key-value store under
// "parvel:recentSearches" as a JSON list of texts.

#include "core/key_value_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

inline constexpr std::string_view kRecentSearchesKey = "parvel:recentSearches";
inline constexpr std::size_t kRecentSearchesMax = 10;
inline constexpr long long kRecentSearchRecordDelayMs = 1'500;

class RecentSearches {
public:
    // Reads the stored list: texts only, no blanks, the first ten; unreadable counts as empty.
    // `storage` may be null (nothing kept); it must outlive this.
    explicit RecentSearches(core::KeyValueStore* storage);

    const std::vector<std::string>& items() const { return items_; }
    // Trimmed; shorter than two characters is ignored; moves to the front without duplicates.
    void add(std::string_view text);
    void remove(std::string_view text);
    void clear();

private:
    void store();

    core::KeyValueStore* storage_;
    std::vector<std::string> items_;
};

} // namespace parvel::mail
