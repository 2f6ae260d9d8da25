/*
 * Holds the thread list's InboxState and makes every mutation through change(). change() edits a
 * copy, drops edits that alter nothing, writes storage only when the persisted part (pins, the two
 * toggles, saved searches) differs, then notifies subscribers. The selection, bulk mode, rows
 * being removed and the active saved search stay out of storage. Construction loads the stored
 * JSON with the default state as fallback and reads it field by field, so bad stored data falls
 * back to defaults.
 */
#include "views/inbox_store.hpp"

#include "frame/settings/persisted_store.hpp"

#include <algorithm>

namespace parvel::views {
namespace {

using nlohmann::json;

// A linear search. The id lists are plain vectors and are kept free of duplicates by the methods
// below.
template <class List> bool contains(const List& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Removes every occurrence of the id. An absent id leaves the list unchanged, and change() then
// skips the notification.
void eraseValue(std::vector<std::string>& list, std::string_view id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// Only these four fields are written. Edits to session-only fields therefore compare equal here
// and never touch storage.
json persistedJson(const InboxState& s) {
    json searches = json::array();
    for (const auto& search : s.savedSearches)
        searches.push_back({{"id", search.id},
                            {"name", search.name},
                            {"query", search.query},
                            {"color", search.color}});
    return {{"pinnedThreadIds", s.pinnedThreadIds},
            {"hideRead", s.hideRead},
            {"bundleNewsletters", s.bundleNewsletters},
            {"savedSearches", searches}};
}

// A missing key or a value that is not a string gives the fallback.
std::string textOr(const json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Field by field and leniently: whatever a field holds that is not its shape gives its default.
InboxState fromPersisted(const json& stored) {
    InboxState s;
    // Non-string entries are skipped, and a repeated id keeps only its first place.
    if (auto it = stored.find("pinnedThreadIds"); it != stored.end() && it->is_array())
        for (const auto& id : *it)
            if (id.is_string() && !contains(s.pinnedThreadIds, id.get<std::string>()))
                s.pinnedThreadIds.push_back(id.get<std::string>());
    if (auto it = stored.find("hideRead"); it != stored.end() && it->is_boolean())
        s.hideRead = it->get<bool>();
    if (auto it = stored.find("bundleNewsletters"); it != stored.end() && it->is_boolean())
        s.bundleNewsletters = it->get<bool>();
    if (auto it = stored.find("savedSearches"); it != stored.end() && it->is_array())
        for (const auto& entry : *it) {
            if (!entry.is_object())
                continue;
            // A missing colour gets the default colour. An entry without an id is dropped below,
            // because ids are what removal and the active search refer to.
            SavedSearch search{textOr(entry, "id", ""), textOr(entry, "name", ""),
                               textOr(entry, "query", ""),
                               textOr(entry, "color", std::string(kDefaultSavedSearchColour))};
            if (!search.id.empty())
                s.savedSearches.push_back(std::move(search));
        }
    return s;
}

} // namespace

bool InboxState::isPinned(std::string_view id) const {
    return contains(pinnedThreadIds, id);
}
bool InboxState::isSelected(std::string_view id) const {
    return contains(selectedThreadIds, id);
}
bool InboxState::isRemoving(std::string_view id) const {
    return contains(removingThreadIds, id);
}

InboxStore::InboxStore(core::KeyValueStore* storage, const core::Scheduler& clock)
    : clock_(clock),
      persisted_(std::make_unique<frame::PersistedStore>(
          storage,
          frame::PersistedStoreOptions{std::string(kInboxStoreKey), kInboxStoreVersion, {}})),
      random_(std::random_device{}()) {
    // load is handed the default state's JSON. The result is still parsed leniently, like any
    // other stored value.
    state_ = fromPersisted(persisted_->load(persistedJson(InboxState{})).state);
}

InboxStore::~InboxStore() = default;

template <class Edit> void InboxStore::change(Edit&& edit) {
    // The edit runs on a copy, so an edit that alters nothing is detected by comparing every
    // field, session ones included.
    InboxState next = state_;
    edit(next);
    if (next == state_)
        return;
    // Compared before state_ is replaced, because after the move the old value is gone.
    const bool persist = persistedJson(next) != persistedJson(state_);
    state_ = std::move(next);
    if (persist)
        persisted_->save(persistedJson(state_));
    // One notification per effective change. A no-op edit notifies no one.
    subscribers_.notify();
}

void InboxStore::pinThread(const std::string& id) {
    change([&](InboxState& s) {
        // A repeated pin is ignored, and new pins go last, so pin order is kept.
        if (!s.isPinned(id))
            s.pinnedThreadIds.push_back(id);
    });
}

void InboxStore::unpinThread(std::string_view id) {
    change([&](InboxState& s) { eraseValue(s.pinnedThreadIds, id); });
}

void InboxStore::toggleHideRead() {
    change([](InboxState& s) { s.hideRead = !s.hideRead; });
}

void InboxStore::toggleBundleNewsletters() {
    change([](InboxState& s) { s.bundleNewsletters = !s.bundleNewsletters; });
}

void InboxStore::toggleSelect(const std::string& id) {
    change([&](InboxState& s) {
        if (s.isSelected(id))
            eraseValue(s.selectedThreadIds, id);
        else
            s.selectedThreadIds.push_back(id);
        // Bulk mode turns on even when this deselects the last id. removeFromSelection instead
        // turns it off when the selection empties.
        s.bulkMode = true;
    });
}

void InboxStore::selectAllThreadIds(std::vector<std::string> ids) {
    change([&](InboxState& s) {
        s.selectedThreadIds = std::move(ids);
        // Bulk mode follows whether anything is selected. Passing an empty list is the same as
        // clearSelection.
        s.bulkMode = !s.selectedThreadIds.empty();
    });
}

void InboxStore::clearSelection() {
    change([](InboxState& s) {
        s.selectedThreadIds.clear();
        s.bulkMode = false;
    });
}

void InboxStore::removeFromSelection(std::string_view id) {
    change([&](InboxState& s) {
        eraseValue(s.selectedThreadIds, id);
        s.bulkMode = !s.selectedThreadIds.empty();
    });
}

void InboxStore::markRemovingThread(const std::string& id) {
    change([&](InboxState& s) {
        if (!s.isRemoving(id))
            s.removingThreadIds.push_back(id);
    });
}

void InboxStore::unmarkRemovingThread(std::string_view id) {
    change([&](InboxState& s) { eraseValue(s.removingThreadIds, id); });
}

void InboxStore::setBulkMode(bool on) {
    change([&](InboxState& s) { s.bulkMode = on; });
}

SavedSearch InboxStore::saveSearch(std::string name, std::string query, std::string colour) {
    // The id is "ss-", the clock's epoch milliseconds, "-" and four characters drawn from these
    // 36, for example "ss-12345-a9k2".
    static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<std::size_t> pick(0, kDigits.size() - 1);
    SavedSearch search;
    search.id = "ss-" + std::to_string(core::epochMillis(clock_.now())) + "-";
    for (int i = 0; i < 4; ++i)
        search.id.push_back(kDigits[pick(random_)]);
    search.name = std::move(name);
    search.query = std::move(query);
    // An empty colour keeps the default that SavedSearch starts with.
    if (!colour.empty())
        search.color = std::move(colour);
    // Appending always changes the state, so every saved search is persisted and notified.
    change([&](InboxState& s) { s.savedSearches.push_back(search); });
    return search;
}

void InboxStore::removeSavedSearch(std::string_view id) {
    change([&](InboxState& s) {
        std::erase_if(s.savedSearches, [&](const SavedSearch& search) { return search.id == id; });
        // Removing the active search also clears the active id. An unknown id changes nothing.
        if (s.activeSavedSearchId == id)
            s.activeSavedSearchId.reset();
    });
}

void InboxStore::setActiveSavedSearch(std::optional<std::string> id) {
    // The id is not checked against savedSearches.
    change([&](InboxState& s) { s.activeSavedSearchId = std::move(id); });
}

} // namespace parvel::views
