/*
 * Holds the recent search texts in memory and writes the whole list back to the key-value store
 * after each change.
 */
#include "mail/recent_searches.hpp"

#include "core/text_folding.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace parvel::mail {

RecentSearches::RecentSearches(core::KeyValueStore* storage) : storage_(storage) {
    if (!storage_)
        return;
    const auto stored = storage_->get(kRecentSearchesKey);
    if (!stored)
        return;
    // Parsed without exceptions, so broken JSON gives a discarded value that fails the array check
    // and leaves the list empty.
    const auto list = nlohmann::json::parse(*stored, nullptr, false);
    if (!list.is_array())
        return;
    for (const auto& item : list) {
        if (!item.is_string() || core::trimmedText(item.get_ref<const std::string&>()).empty())
            continue;
        items_.push_back(item.get<std::string>());
        if (items_.size() == kRecentSearchesMax)
            break;
    }
}

void RecentSearches::add(std::string_view text) {
    const std::string trimmed(core::trimmedText(text));
    // Length is counted in UTF-8 characters, so a single accented letter of two bytes is still too
    // short.
    if (g_utf8_strlen(trimmed.data(), static_cast<gssize>(trimmed.size())) < 2)
        return;
    std::erase(items_, trimmed);
    items_.insert(items_.begin(), trimmed);
    if (items_.size() > kRecentSearchesMax)
        items_.resize(kRecentSearchesMax);
    store();
}

void RecentSearches::remove(std::string_view text) {
    // Only an exact match is removed; the text is not trimmed as it is in add.
    std::erase(items_, std::string(text));
    store();
}

void RecentSearches::clear() {
    items_.clear();
    store();
}

void RecentSearches::store() {
    if (storage_)
        storage_->set(kRecentSearchesKey, nlohmann::json(items_).dump());
}

} // namespace parvel::mail
