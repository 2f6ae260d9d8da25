#pragma once
// The contents of local drafts' attachments: the database "parvel-compose-attachments-v1",
// object store "byDraft", one entry per draft holding its serialized files. Each operation
// opens the database, runs one transaction and closes it, so nothing holds large files open.

#include "compose/compose_attachments.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {
class Profile;
}

namespace parvel::compose {

inline constexpr std::string_view kDraftAttachmentsDatabase = "parvel-compose-attachments-v1";
inline constexpr std::string_view kDraftAttachmentsStore = "byDraft";

// A failed step of the attachment database; what() names the step.
class DraftAttachmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DraftAttachmentStore {
public:
    explicit DraftAttachmentStore(const core::Profile& profile);
    // The database in the given file; for tests and tools.
    explicit DraftAttachmentStore(std::filesystem::path file);

    // An empty list deletes the entry; otherwise the list replaces what was stored.
    void saveDraftAttachments(std::string_view draftId,
                              const std::vector<mail::SerializedAttachment>& attachments);
    // Entry i becomes "att-<draftId>-<i>" with a data address; empty when nothing is stored.
    std::vector<ComposeAttachment> loadDraftAttachments(std::string_view draftId) const;
    std::vector<mail::SerializedAttachment> loadSerialized(std::string_view draftId) const;
    void deleteDraftAttachments(std::string_view draftId);

private:
    std::filesystem::path file_;
};

} // namespace parvel::compose
