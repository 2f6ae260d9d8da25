#pragma once
// The drafts of this device: one store for the application run, loaded from "parvel-drafts-v1"
// on creation and written back whole after every change. One key holds the whole array, so a
// save interrupted by a crash leaves the old array or the new one, never a mix.

#include "compose/draft.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {
class KeyValueStore;
}

namespace parvel::compose {

class DraftAttachmentStore;

inline constexpr std::string_view kDraftsKey = "parvel-drafts-v1";

class DraftRepo {
public:
    // `store` may be null (no key-value store this run): the drafts then live in memory only.
    // `attachments` may be null: removal then has no contents to delete.
    DraftRepo(core::KeyValueStore* store, DraftAttachmentStore* attachments);

    // Newest `lastSavedAt` first.
    std::vector<Draft> list() const;
    std::optional<Draft> get(std::string_view id) const;
    // Insert or replace by id, then persist.
    void upsert(Draft draft);
    // Delete, persist, and delete the stored attachment contents (a failure there is logged).
    void remove(std::string_view id);

    // Called after every change, e.g. to refresh the lists that show drafts.
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    void load();
    void persist() const;

    core::KeyValueStore* store_;
    DraftAttachmentStore* attachments_;
    std::vector<Draft> drafts_;
    std::function<void()> changed_;
};

} // namespace parvel::compose
