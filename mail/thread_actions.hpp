#pragma once
// The thread actions as the user starts them: archive, delete, spam and "spam and unsubscribe"
// on the open thread, undo, the bulk runner and the archive that follows a label. Each one
// changes the cache first (the thread leaves the list and the selection moves on), then runs
// through the action runner, then leaves an undo entry and a notice, or puts the thread back
// and says why.

#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/thread_cache.hpp"
#include "mail/undo_stack.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

enum class TriageAction { Archive, Trash, Spam, SpamNewsletter };
enum class ActionOrigin { ReadingPane, Keyboard };

inline constexpr core::Millis kBulkRemovingDelay{160};
inline constexpr core::Millis kBulkPace{70};

struct ThreadActionTarget {
    Thread thread;
    // The ids of the list the thread is shown in, in list order: the neighbour comes from here.
    std::vector<std::string> listThreadIds;
    ActionOrigin origin = ActionOrigin::ReadingPane;
};

struct BulkOutcome {
    std::vector<std::string> succeeded;
    std::vector<std::string> failed;
};

// The next thread of the list, else the previous one, else none.
std::optional<std::string> neighbourOf(const std::vector<std::string>& listThreadIds,
                                       std::string_view threadId);

// What the thread list and the drafts offer the actions; each hook may be left empty until its
// owner exists (the bulk selection and the row animation belong to the thread list, local drafts
// to the drafts store).
struct ThreadActionHooks {
    std::function<void()> clearBulkSelection;
    std::function<void(const std::string& threadId)> deselect;
    std::function<void(const std::string& threadId, bool removing)> markRemoving;
    std::function<void(const std::string& draftId)> removeLocalDraft;
};

class ThreadActions {
public:
    // Everything must outlive the actions and the tasks they hand out; the tasks stop when the
    // cache is destroyed.
    ThreadActions(ThreadCache& cache, ActionRunner& runner, UndoStack& undo,
                  frame::ToastStore& toasts, frame::UiStore& ui, ThreadActionHooks hooks = {});

    // The thread list hands its hooks over once it exists (and clears them when it goes).
    void setHooks(ThreadActionHooks hooks) { hooks_ = std::move(hooks); }

    // Never fails: a final failure is shown (and the thread put back) before it ends.
    core::Task<void> perform(TriageAction kind, ThreadActionTarget target);
    // The key "z": the newest undo entry.
    core::Task<void> undoLatest();
    // A notice's own undo button: that entry, when it is still there.
    core::Task<void> undoEntry(std::string entryId);

    // Runs `operation` on each id in turn, paced for the row animation; answers which ids
    // succeeded and which failed. `label` names the action in the runner's throttling notice.
    core::Task<BulkOutcome> runBulk(std::string accountId, std::vector<std::string> threadIds,
                                    std::function<core::Task<void>(std::string)> operation,
                                    std::function<void(int done, int total)> progress = {},
                                    std::string label = "verwerken");
    // After a bulk archive: one undo entry that puts back the threads that were archived, as
    // the single-thread undo does. Nothing is pushed when none was archived.
    void pushBulkArchiveUndo(std::vector<std::string> archivedIds);

    // Threads that just got a label leave the inbox views and are archived in the background.
    void archiveAfterLabelling(std::string_view view, const std::vector<std::string>& threadIds);

    // Marks a mail read at the provider and lets the cache follow.
    core::Task<void> markMailRead(Thread thread, std::string mailId);

private:
    core::Task<void> performLocalDraft(TriageAction kind, ThreadActionTarget target);
    core::Task<void> restore(std::string threadId);
    core::Task<void> restoreAll(std::vector<std::string> threadIds);
    core::Task<void> runUndo(std::optional<UndoEntry> entry);
    void succeeded(TriageAction kind, const Thread& thread, const std::string& subject,
                   const std::optional<SpamNewsletterResult>& newsletter);
    void clearBulkSelection();

    ThreadCache& cache_;
    ActionRunner& runner_;
    UndoStack& undo_;
    frame::ToastStore& toasts_;
    frame::UiStore& ui_;
    ThreadActionHooks hooks_;
};

} // namespace parvel::mail
