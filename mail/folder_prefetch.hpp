#pragma once
// Warms the first page of every folder after sign-in, so switching folders shows a list at once.
// Whenever the signed-in state, the active account or the Outlook folder tree changes: wait 3 s,
// then two workers take the folders in order (the six standard folders, then every Outlook
// folder that can be listed, parents before children). A folder fresh within 5 s is skipped,
// failures are ignored, and a change of the inputs stops the workers before their next folder.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "mail/thread_cache.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::mail {

inline constexpr core::Millis kFolderPrefetchDelay{3'000};
inline constexpr int kFolderPrefetchWorkers = 2;

// One node of the Outlook folder tree, as the mailbox views know it.
struct OutlookFolderNode {
    std::optional<std::string> graphFolderIdForFilter;
    std::string listFolder; // the folder key its list is asked under

    bool operator==(const OutlookFolderNode&) const = default;
};

struct FolderPrefetchInputs {
    bool signedIn = false;
    std::string activeAccountId;
    std::vector<OutlookFolderNode> outlookFolders; // parents before children

    bool operator==(const FolderPrefetchInputs&) const = default;
};

// The lists to warm for these inputs, in order.
std::vector<QueryKey> folderPrefetchKeys(const FolderPrefetchInputs& inputs);

class FolderPrefetch {
public:
    // `cache` must outlive this.
    explicit FolderPrefetch(ThreadCache& cache);
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // Restarts the prefetch when the inputs differ from the last ones.
    void update(FolderPrefetchInputs inputs);

private:
    void start();
    core::Task<void> worker(std::shared_ptr<std::deque<QueryKey>> queue,
                            core::CancellationToken cancel);

    ThreadCache& cache_;
    std::optional<FolderPrefetchInputs> inputs_;
    core::ScopedTimer delay_;
    std::unique_ptr<core::CancellationSource> run_;
};

} // namespace parvel::mail
