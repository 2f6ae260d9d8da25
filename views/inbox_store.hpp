#pragma once
// The thread list's own preferences and session state: pinned threads, the two inbox toggles
// and the saved searches are kept in the local key-value store ("parvel-inbox", version 1); the
// bulk selection and the rows in their leaving animation live for the session only. (The undo
// entries are the thread actions' UndoStack.) Every change notifies each subscriber once.

#include "core/key_value_store.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::frame {
class PersistedStore;
}

namespace parvel::views {

inline constexpr std::string_view kInboxStoreKey = "parvel-inbox";
inline constexpr int kInboxStoreVersion = 1;
inline constexpr std::string_view kDefaultSavedSearchColour = "#14b8a6";

struct SavedSearch {
    std::string id; // "ss-" + milliseconds + "-" + 4 base-36 characters
    std::string name;
    std::string query;
    std::string color = std::string(kDefaultSavedSearchColour);
    bool operator==(const SavedSearch&) const = default;
};

struct InboxState {
    std::vector<std::string> pinnedThreadIds;
    bool hideRead = false;
    bool bundleNewsletters = false;
    std::vector<std::string> selectedThreadIds;
    bool bulkMode = false;
    std::vector<std::string> removingThreadIds;
    std::vector<SavedSearch> savedSearches;
    std::optional<std::string> activeSavedSearchId;
    bool operator==(const InboxState&) const = default;

    bool isPinned(std::string_view id) const;
    bool isSelected(std::string_view id) const;
    bool isRemoving(std::string_view id) const;
};

class InboxStore {
public:
    // `storage` may be null (memory only); both must outlive the store.
    InboxStore(core::KeyValueStore* storage, const core::Scheduler& clock);
    ~InboxStore();
    InboxStore(const InboxStore&) = delete;
    InboxStore& operator=(const InboxStore&) = delete;

    const InboxState& state() const { return state_; }
    core::Subscription subscribe(std::function<void()> listener) {
        return subscribers_.subscribe(std::move(listener));
    }

    void pinThread(const std::string& id);
    void unpinThread(std::string_view id);
    void toggleHideRead();
    void toggleBundleNewsletters();
    void toggleSelect(const std::string& id);
    void selectAllThreadIds(std::vector<std::string> ids);
    void clearSelection();
    void removeFromSelection(std::string_view id);
    void markRemovingThread(const std::string& id);
    void unmarkRemovingThread(std::string_view id);
    void setBulkMode(bool on);
    // The new entry (its colour the default when `colour` is empty).
    SavedSearch saveSearch(std::string name, std::string query, std::string colour = {});
    void removeSavedSearch(std::string_view id);
    void setActiveSavedSearch(std::optional<std::string> id);

private:
    template <class Edit> void change(Edit&& edit);

    const core::Scheduler& clock_;
    std::unique_ptr<frame::PersistedStore> persisted_;
    std::mt19937 random_;
    InboxState state_;
    core::Subscribers<> subscribers_;
};

} // namespace parvel::views
