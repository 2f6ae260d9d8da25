/*
 * Warms the thread-list cache after sign-in, so that folder switches find data already fetched.
 * update ignores inputs that have not changed; otherwise it cancels any running prefetch and
 * pending timer, and, if signed in, schedules start after kFolderPrefetchDelay. start builds one
 * shared queue of keys and spawns kFolderPrefetchWorkers coroutines. Each pulls keys until the
 * queue is empty or the run is cancelled, and skips keys the cache already holds fresh. The
 * destructor cancels the run.
 */
#include "mail/folder_prefetch.hpp"

#include <algorithm>
#include <array>

namespace parvel::mail {
namespace {

constexpr std::array<std::string_view, 6> kStandardFolders{"inbox",   "sent",  "drafts",
                                                           "archive", "trash", "spam"};
// Only these list folders get an extra key filtered by the node's folder id. Nodes outside this
// list, or without an id, get no key of their own.
constexpr std::array<std::string_view, 7> kFoldersTakingAnOutlookId{
    "inbox_nested", "outlook_mailbox_nested", "drafts", "sent", "archive", "trash", "spam"};

bool takesOutlookFolderId(std::string_view listFolder) {
    return std::find(kFoldersTakingAnOutlookId.begin(), kFoldersTakingAnOutlookId.end(),
                     listFolder) != kFoldersTakingAnOutlookId.end();
}

} // namespace

std::vector<QueryKey> folderPrefetchKeys(const FolderPrefetchInputs& inputs) {
    std::vector<QueryKey> keys;
    for (const auto folder : kStandardFolders)
        keys.push_back(threadListKey(folder, inputs.activeAccountId, std::nullopt));
    for (const auto& node : inputs.outlookFolders)
        if (node.graphFolderIdForFilter && takesOutlookFolderId(node.listFolder))
            keys.push_back(threadListKey(node.listFolder, inputs.activeAccountId,
                                         node.graphFolderIdForFilter));
    return keys;
}

FolderPrefetch::FolderPrefetch(ThreadCache& cache) : cache_(cache) {}

FolderPrefetch::~FolderPrefetch() {
    if (run_)
        run_->cancel();
}

void FolderPrefetch::update(FolderPrefetchInputs inputs) {
    // Same inputs keep the current run and the current timer untouched.
    if (inputs_ == inputs)
        return;
    inputs_ = std::move(inputs);
    if (run_)
        run_->cancel();
    run_.reset();
    delay_.cancel();
    if (inputs_->signedIn)
        delay_ = cache_.scheduler().after(kFolderPrefetchDelay, [this] { start(); });
}

void FolderPrefetch::start() {
    run_ = std::make_unique<core::CancellationSource>();
    const auto keys = folderPrefetchKeys(*inputs_);
    auto queue = std::make_shared<std::deque<QueryKey>>(keys.begin(), keys.end());
    for (int i = 0; i < kFolderPrefetchWorkers; ++i)
        core::spawn(worker(queue, run_->token()));
}

core::Task<void> FolderPrefetch::worker(std::shared_ptr<std::deque<QueryKey>> queue,
                                        core::CancellationToken cancel) {
    auto& cache = cache_;
    while (!cancel.isCancelled() && !queue->empty()) {
        auto key = std::move(queue->front());
        queue->pop_front();
        // A fresh key is skipped without a fetch, so a worker moves straight on to the next key.
        if (cache.isFresh(key))
            continue;
        try {
            auto warming = cache.warmThreadList(std::move(key));
            co_await std::move(warming);
        } catch (const std::exception&) {
            // A folder that cannot be listed now is simply not warm.
        }
    }
}

} // namespace parvel::mail
