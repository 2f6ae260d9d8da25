/*
 * Stores a draft's serialized attachments under its draft id, as one JSON array text in a local
 * database store. Saving and deleting go through writeOnce: it opens the database for that one
 * call, needs it on disk and throws DraftAttachmentError unless the transaction reports Written.
 * Loading opens the database without that check and rebuilds composer attachments with data
 * addresses from the stored base64.
 */
#include "compose/draft_attachment_store.hpp"

#include "core/local_database.hpp"
#include "core/profile.hpp"

#include <nlohmann/json.hpp>

namespace parvel::compose {
namespace {

using nlohmann::json;

// The database lives only for one operation, and a write that did not reach the disk counts as
// failed: the caller tells the user their files were not kept.
template <typename Body>
void writeOnce(const std::filesystem::path& file, const char* step, Body&& body) {
    core::LocalDatabase database(file);
    if (database.mode() != core::StorageMode::OnDisk)
        throw DraftAttachmentError(std::string(step) + ": de database kon niet worden geopend");
    auto store = database.store(kDraftAttachmentsStore);
    // Starts as Failed, so a transaction that never runs the body still throws.
    core::WriteResult result = core::WriteResult::Failed;
    database.transaction([&] { result = body(store); });
    if (result != core::WriteResult::Written)
        throw DraftAttachmentError(std::string(step) + ": schrijven mislukt");
}

} // namespace

DraftAttachmentStore::DraftAttachmentStore(const core::Profile& profile)
    : file_(profile.fileFor(core::LocalDatabase::fileNameFor(kDraftAttachmentsDatabase))) {}

DraftAttachmentStore::DraftAttachmentStore(std::filesystem::path file) : file_(std::move(file)) {}

void DraftAttachmentStore::saveDraftAttachments(
    std::string_view draftId, const std::vector<mail::SerializedAttachment>& attachments) {
    // An empty list removes the entry instead of storing an empty array.
    if (attachments.empty()) {
        deleteDraftAttachments(draftId);
        return;
    }
    auto list = json::array();
    for (const auto& a : attachments)
        list.push_back({{"filename", a.filename},
                        {"mimeType", a.mimeType},
                        {"contentBase64", a.contentBase64}});
    const std::string value = list.dump();
    writeOnce(file_, "Bijlagen van het concept opslaan",
              [&](core::ObjectStore& store) { return store.put(draftId, value); });
}

std::vector<mail::SerializedAttachment>
DraftAttachmentStore::loadSerialized(std::string_view draftId) const {
    std::vector<mail::SerializedAttachment> out;
    // A missing file means no saved attachments, and reading does not create it.
    if (!std::filesystem::exists(file_))
        return out;
    core::LocalDatabase database(file_);
    const auto stored = database.store(kDraftAttachmentsStore).get(draftId);
    if (!stored)
        return out;
    // Parsing without exceptions gives a non-array value for damaged text, which is reported
    // instead of being read as empty.
    const json list = json::parse(*stored, nullptr, false);
    if (!list.is_array())
        throw DraftAttachmentError(
            "Bijlagen van het concept lezen: de opgeslagen lijst is beschadigd");
    for (const auto& entry : list) {
        // Non-object entries are skipped; missing fields read as empty text.
        if (!entry.is_object())
            continue;
        out.push_back({entry.value("filename", std::string()),
                       entry.value("mimeType", std::string()),
                       entry.value("contentBase64", std::string())});
    }
    return out;
}

std::vector<ComposeAttachment>
DraftAttachmentStore::loadDraftAttachments(std::string_view draftId) const {
    std::vector<ComposeAttachment> out;
    const auto serialized = loadSerialized(draftId);
    for (std::size_t i = 0; i < serialized.size(); ++i) {
        const auto& s = serialized[i];
        ComposeAttachment a;
        // Ids follow the stored order, for example "att-d1-0" and "att-d1-1".
        a.id = "att-" + std::string(draftId) + "-" + std::to_string(i);
        a.filename = s.filename;
        a.mimeType = s.mimeType;
        // Estimated from the base64 length: 8 characters give 6 bytes.
        a.sizeBytes = base64DecodedSize(s.contentBase64);
        a.dataUrl =
            "data:" + (s.mimeType.empty() ? std::string("application/octet-stream") : s.mimeType) +
            ";base64," + s.contentBase64;
        out.push_back(std::move(a));
    }
    return out;
}

void DraftAttachmentStore::deleteDraftAttachments(std::string_view draftId) {
    writeOnce(file_, "Bijlagen van het concept verwijderen",
              [&](core::ObjectStore& store) { return store.remove(draftId); });
}

} // namespace parvel::compose
