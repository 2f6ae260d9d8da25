/*
 * Keeps all drafts in an in-memory vector that the constructor fills once from one key of the
 * key-value store. Each upsert or remove rewrites that whole key and then calls the change
 * listener. Removal also asks the attachment store to drop the draft's contents. Unreadable stored
 * text yields no drafts and unreadable entries are skipped. A failed write is logged and the
 * in-memory drafts stay as they are.
 */
#include "compose/draft_repo.hpp"

#include "compose/draft_attachment_store.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parvel::compose {

DraftRepo::DraftRepo(core::KeyValueStore* store, DraftAttachmentStore* attachments)
    : store_(store), attachments_(attachments) {
    load();
}

void DraftRepo::load() {
    if (!store_)
        return;
    const auto text = store_->get(kDraftsKey);
    if (!text)
        return;
    // Parsing without exceptions: invalid text gives a discarded value, which is not an array, so
    // the repo starts empty.
    const auto array = nlohmann::json::parse(*text, nullptr, false);
    if (!array.is_array())
        return;
    // Entries that draftFromJson rejects are dropped here, and the next persist leaves them out of
    // the store.
    for (const auto& element : array)
        if (auto draft = draftFromJson(element))
            drafts_.push_back(std::move(*draft));
}

void DraftRepo::persist() const {
    if (!store_)
        return;
    try {
        auto array = nlohmann::json::array();
        for (const auto& draft : drafts_)
            if (isPersistable(draft))
                array.push_back(draftToJson(draft));
        store_->set(kDraftsKey,
                    array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& error) {
        core::logError(std::string("[DraftRepo] persisteren mislukt: ") + error.what());
    }
}

std::vector<Draft> DraftRepo::list() const {
    auto out = drafts_;
    // The sort is stable, so drafts with equal lastSavedAt values keep their insertion order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Draft& a, const Draft& b) { return a.lastSavedAt > b.lastSavedAt; });
    return out;
}

std::optional<Draft> DraftRepo::get(std::string_view id) const {
    const auto found =
        std::find_if(drafts_.begin(), drafts_.end(), [&](const Draft& d) { return d.id == id; });
    return found == drafts_.end() ? std::nullopt : std::optional(*found);
}

void DraftRepo::upsert(Draft draft) {
    const auto found = std::find_if(drafts_.begin(), drafts_.end(),
                                    [&](const Draft& d) { return d.id == draft.id; });
    // Replacing in place keeps the draft's position in the vector.
    if (found != drafts_.end())
        *found = std::move(draft);
    else
        drafts_.push_back(std::move(draft));
    persist();
    if (changed_)
        changed_();
}

void DraftRepo::remove(std::string_view id) {
    const std::string key(id);
    std::erase_if(drafts_, [&](const Draft& d) { return d.id == key; });
    persist();
    // The stored contents are deleted even when no draft had this id.
    if (attachments_) {
        try {
            attachments_->deleteDraftAttachments(key);
        } catch (const DraftAttachmentError& error) {
            core::logError(std::string("[DraftRepo] ") + error.what());
        }
    }
    if (changed_)
        changed_();
}

} // namespace parvel::compose
