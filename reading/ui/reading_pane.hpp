#pragma once
// The reading column of the main window: the thread selected in the list, from top to bottom an
// action bar, the header, the context area (a slot per card later features add), the thread
// view with its open and collapsed mails, and the reply dock. It follows the selection from the
// cache without waiting (what is cached shows at once, the rest fills in), marks unread mails
// read once their mails are known, and moves the selection on before an action reaches the
// provider. Mail bodies are MailBodyViews; only open mails build one.

#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "reading/mail_body_view.hpp"
#include "reading/ui/free_slot_suggestions.hpp"
#include "reading/ui/thread_view_rules.hpp"
#include "views/inbox_store.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace parvel::reading::ui {

inline constexpr core::Millis kPinNoticeDuration{1'800};

enum class ColourScheme { Light, Dark };

struct ReadingPaneDeps {
    frame::Engine& engine;
    mail::ThreadCache& cache;
    mail::ThreadActions& actions;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    views::InboxStore& inbox;
    // The ids of the threads the list shows now, in list order: the neighbour comes from here.
    std::function<std::vector<std::string>()> listedThreadIds;
    // What the bodies need besides a way to ask for a redraw (the pane adds that).
    MailBodyServices bodyServices;
    // Deletes a draft of this device (archive and trash on a local draft thread); may be empty
    // where there are no local drafts.
    std::function<void(const std::string& draftId)> removeLocalDraft = {};
};

// Runs once for each thread the user selects, so the reminders can look for an answer in it
// (their single-thread reply scan). It reports nothing back: a scan that ended a reminder
// refreshes what it changed itself.
using ReplyCheck = std::function<void(const std::string& threadId)>;

// The composing layer above this one: the dock at the bottom of the pane and the buttons that
// start a reply, a forward or a new mail. The pane tells it which thread it shows.
class ReplyDock : public frame::View {
public:
    virtual void showThread(const std::optional<mail::Thread>& thread,
                            const std::vector<mail::Mail>& mails) = 0;
    // "Bewerk concept" for a local draft: first in the action bar.
    virtual void drawDraftAction(frame::Canvas& out, const mail::Thread& thread) const = 0;
    // New mail, reply and forward, in the middle of the action bar.
    virtual void drawThreadActions(frame::Canvas& out, const mail::Thread& thread) const = 0;
    // Reply, reply all and forward for one message.
    virtual void drawMailActions(frame::Canvas& out, const mail::Mail& mail) const = 0;
};

class ReadingPane final : public frame::View {
public:
    explicit ReadingPane(ReadingPaneDeps deps);
    ~ReadingPane() override;
    ReadingPane(const ReadingPane&) = delete;
    ReadingPane& operator=(const ReadingPane&) = delete;

    void render(frame::Canvas& out) const override;

    // The free-slot suggestions at the top of the thread view; it must outlive the pane or be
    // unset first. Without one the place stays empty.
    void setFreeSlots(FreeSlotSuggestions* card) { freeSlots_ = card; }

    // Called once per newly selected thread (see ReplyCheck).
    void setReplyCheck(ReplyCheck check) { replyCheck_ = std::move(check); }
    // The dock and reply buttons; must outlive the pane or be cleared first.
    void setReplyDock(ReplyDock* dock) { dock_ = dock; }

    // Follows the selection and the cache now instead of on the next loop turn (benchmarks).
    void followNow() { follow(); }

    // What the pane shows, for tests.
    const std::optional<std::string>& shownThreadId() const { return threadId_; }
    const ExpandedMails& expanded() const { return expanded_; }
    std::size_t bodyViewCount() const { return bodies_.size(); }
    bool darkBodies() const;

private:
    void queueFollow();
    void follow();
    bool mayFetch(const mail::QueryKey& key, bool selected) const;
    void followThread(const std::string& threadId, bool selected);
    void followMails(const mail::Thread& thread);
    void syncBodies();
    void markUnreadMails(const mail::Thread& thread);
    MailBodyInput bodyInputOf(const mail::Mail& mail) const;
    void move(mail::TriageAction kind);
    void togglePin();
    void expandAt(std::size_t position);
    bool spamGroupShown() const;

    void drawEmpty(frame::Canvas& out) const;
    void drawActionBar(frame::Canvas& out, const mail::Thread& thread) const;
    void drawHeader(frame::Canvas& out, const mail::Thread& thread) const;
    void drawContext(frame::Canvas& out) const;
    void drawMails(frame::Canvas& out, const mail::Thread& thread) const;
    void drawNavigationHint(frame::Canvas& out) const;
    void drawExpanded(frame::Canvas& out, const mail::Thread& thread, std::size_t position) const;
    void drawCollapsed(frame::Canvas& out, std::size_t position) const;
    void drawHead(frame::Canvas& out, const mail::Mail& mail, std::size_t position) const;
    void drawRecipients(frame::Canvas& out, const mail::Mail& mail) const;
    void drawTrackerBanner(frame::Canvas& out, const mail::Mail& mail) const;
    void drawBody(frame::Canvas& out, std::size_t position) const;
    void drawReplyDock(frame::Canvas& out) const;

    ReadingPaneDeps d_;
    ReplyCheck replyCheck_;
    FreeSlotSuggestions* freeSlots_ = nullptr;
    bool mailsChanged_ = false; // since the free-slot card was last told
    ReplyDock* dock_ = nullptr;
    bool followQueued_ = false;
    bool following_ = false;
    std::optional<std::string> threadId_;
    std::optional<mail::Thread> thread_;
    std::vector<mail::Mail> mails_;
    std::vector<bool> bodyHidden_; // per mail: a cancellation without words of its own
    bool mailsKnown_ = false;
    std::vector<std::string> mailIds_;
    ExpandedMails expanded_;
    std::map<std::string, std::unique_ptr<MailBodyView>> bodies_; // by mail id, open mails only
    std::set<std::string> readAttempted_;            // for the shown thread: one markRead per mail
    ColourScheme systemScheme_ = ColourScheme::Dark; // until the page says otherwise

    std::vector<core::Subscription> subscriptions_;
    frame::kit::Command archive_;
    frame::kit::Command trash_;
    frame::kit::Command spam_;
    frame::kit::Command advertising_;
    frame::kit::Command pin_;
    frame::kit::Command reminder_;
    frame::kit::Command nextMessage_;
    frame::kit::Command previousMessage_;
    frame::kit::Command toggleMail_;
    frame::kit::Command scheme_;
    core::TaskScope tasks_; // last: read marking and actions stop before anything else goes
};

} // namespace parvel::reading::ui
