/*
 * Shows the selected thread's mails, each collapsed or expanded, with an action bar, a tracker
 * banner and body views. Changes from UI state, the cache and settings queue one follow per
 * scheduler turn. follow compares the selection, reads the thread and its mails from the cache,
 * asks for fetches, keeps body views for open HTML mails, marks unread mails read, and feeds the
 * free-slot card and the dock. Commands bound to keys and clicks perform triage moves, pinning,
 * reminders, navigation between messages, toggling one mail and scheme changes. render only draws
 * the state that follow left.
 */
#include "reading/ui/reading_pane.hpp"

#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "frame/state/ui_text.hpp"
#include "frame/state/view_name.hpp"
#include "mail/action_runner.hpp"
#include "mail/identifiers.hpp"
#include "reading/attachment_kinds.hpp"
#include "reading/tracker_report.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace parvel::reading::ui {
namespace {

namespace kit = frame::kit;
using frame::dutch;
using frame::kit::Icon;

// The views in which spam and advertising make no sense: nothing there comes from a sender.
constexpr std::array kViewsWithoutSpam{frame::ViewName::Trash,  frame::ViewName::Sent,
                                       frame::ViewName::Drafts, frame::ViewName::Settings,
                                       frame::ViewName::Agenda, frame::ViewName::AskAi};

std::optional<std::size_t> positionArg(const frame::Event& event) {
    std::size_t position = 0;
    const auto& arg = event.arg;
    // Only up to six decimal digits are accepted, so the value stays below a million and cannot
    // overflow. For example, "12" gives 12, while "", "-1" and "1e3" give nothing.
    if (arg.empty() || arg.size() > 6 ||
        !std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    for (char c : arg)
        position = position * 10 + static_cast<std::size_t>(c - '0');
    return position;
}

std::string mailSlotId(std::size_t position) {
    // Ties the article id to the scroll target: expandAt(3) scrolls to "#mail-slot-3".
    return "mail-slot-" + std::to_string(position);
}

// The tooltip of an action bar button: the label with its key in parentheses.
std::string withKey(std::string_view label, std::string_view key) {
    // For example, withKey("Trash", "#") gives "Trash (#)".
    return std::string(label) + " (" + std::string(key) + ")";
}

} // namespace

ReadingPane::ReadingPane(ReadingPaneDeps deps)
    : d_(std::move(deps)),
      archive_(d_.engine, {.name = "pane.archive", .keys = "e", .declineWhen = {"inField"}},
               [this](const frame::Event&) { move(mail::TriageAction::Archive); }),
      trash_(d_.engine, {.name = "pane.trash", .keys = "#", .declineWhen = {"inField"}},
             [this](const frame::Event&) { move(mail::TriageAction::Trash); }),
      spam_(d_.engine, {.name = "pane.spam"},
            [this](const frame::Event&) { move(mail::TriageAction::Spam); }),
      advertising_(d_.engine, {.name = "pane.advertising"},
                   [this](const frame::Event&) { move(mail::TriageAction::SpamNewsletter); }),
      pin_(d_.engine, {.name = "pane.pin", .keys = "p", .declineWhen = {"inField"}},
           [this](const frame::Event&) { togglePin(); }),
      reminder_(d_.engine, {.name = "mail.reminder", .keys = "h", .declineWhen = {"inField"}},
                [this](const frame::Event&) {
                    // Without a loaded thread the key does nothing.
                    if (thread_)
                        d_.ui.openReminderPopover(thread_->id);
                }),
      nextMessage_(d_.engine,
                   {.name = "mail.next-message", .keys = "n", .declineWhen = {"inField"}},
                   [this](const frame::Event&) {
                       // "n" opens the first collapsed mail in the thread, not the one after the
                       // mail last read.
                       if (auto at = expanded_.firstCollapsed())
                           expandAt(*at);
                   }),
      previousMessage_(d_.engine,
                       {.name = "mail.prev-message", .keys = "Shift+n", .declineWhen = {"inField"}},
                       [this](const frame::Event&) {
                           // Shift+n opens the last collapsed mail.
                           if (auto at = expanded_.lastCollapsed())
                               expandAt(*at);
                       }),
      toggleMail_(d_.engine, {.name = "pane.toggle-mail"},
                  [this](const frame::Event& e) {
                      const auto at = positionArg(e);
                      // A position at or beyond the mail count, for example from a render made
                      // before the mails changed, is ignored.
                      if (!at || *at >= expanded_.mailCount())
                          return;
                      if (expanded_.isOpen(*at))
                          expanded_.collapse(*at);
                      else
                          expandAt(*at);
                      // Collapsing needs a sync so the collapsed mail's body view is destroyed.
                      syncBodies();
                  }),
      scheme_(d_.engine, {.name = "pane.colour-scheme"}, [this](const frame::Event& e) {
          // Any argument other than "light" is taken as dark.
          const auto scheme = e.arg == "light" ? ColourScheme::Light : ColourScheme::Dark;
          // An unchanged scheme returns without touching the bodies.
          if (scheme == systemScheme_)
              return;
          systemScheme_ = scheme;
          // This only changes body themes under Theme::System, since darkBodies reads
          // systemScheme_ only there.
          syncBodies();
      }) {
    // A body view reporting a change only needs a redraw.
    d_.bodyServices.changed = [this] { d_.engine.invalidate(); };
    subscriptions_.push_back(d_.ui.subscribe([this](const frame::UiState&) { queueFollow(); }));
    subscriptions_.push_back(d_.cache.subscribe([this] { queueFollow(); }));
    // Inbox changes only redraw, since the pin state is read at render time.
    subscriptions_.push_back(d_.inbox.subscribe([this] { d_.engine.invalidate(); }));
    subscriptions_.push_back(d_.settings.subscribe(
        [this](const frame::SettingsState&, const frame::SettingsChange&) { queueFollow(); }));
    // The first follow is queued rather than run inside the constructor.
    queueFollow();
}

ReadingPane::~ReadingPane() = default;

bool ReadingPane::darkBodies() const {
    // An explicit theme setting wins; System falls back to the scheme last reported through the
    // colour-scheme command.
    switch (d_.settings.state().appearance.theme) {
    case frame::Theme::Dark:
        return true;
    case frame::Theme::Light:
        return false;
    case frame::Theme::System:
        break;
    }
    return systemScheme_ == ColourScheme::Dark;
}

// The cache notifies once per entry it touches; following once per loop turn is enough, and
// never from inside the cache's own notification.
void ReadingPane::queueFollow() {
    // Further changes in the same turn are folded into the one follow already queued.
    if (followQueued_)
        return;
    followQueued_ = true;
    d_.engine.scheduler().post(tasks_.guard([this] {
        // The flag is cleared before follow runs, so a change during follow queues another turn.
        followQueued_ = false;
        follow();
    }));
}

void ReadingPane::follow() {
    // A nested call returns at once, so follow never runs inside itself.
    if (following_)
        return;
    following_ = true;
    const auto& selected = d_.ui.state().selectedThreadId;
    // Both are optional ids; a change to or from no selection counts as new.
    const bool newSelection = selected != threadId_;
    if (newSelection) {
        threadId_ = selected;
        thread_.reset();
        mails_.clear();
        bodyHidden_.clear();
        mailIds_.clear();
        mailsKnown_ = false;
        // Expansion state starts empty and is sized by followMails once the mail ids are known.
        expanded_.reset(0);
        bodies_.clear();
        readAttempted_.clear();
        // An open agenda panel belongs to the previous thread and is closed.
        if (d_.ui.state().agendaPanelDate)
            d_.ui.closeAgendaPanel();
        // The reply check runs once per new selection, not on every cache change.
        if (threadId_ && replyCheck_)
            replyCheck_(*threadId_);
    }
    if (threadId_)
        followThread(*threadId_, newSelection);
    // The card is told only about a new selection or changed mails, since picking the asking mail
    // scans them all.
    if (freeSlots_ && (newSelection || mailsChanged_))
        freeSlots_->showMails(mails_);
    mailsChanged_ = false;
    if (dock_)
        dock_->showThread(thread_, mails_);
    following_ = false;
    d_.engine.invalidate();
}

// A fetch that failed is asked again only when the thread is selected anew: the failure itself
// changes the cache, and retrying on every change would ask the provider in a tight loop.
bool ReadingPane::mayFetch(const mail::QueryKey& key, bool selected) const {
    const auto* entry = d_.cache.entry(key);
    // For example, an entry in Error is not fetched again on a later cache change, but a fresh
    // selection of the thread fetches it.
    return selected || !entry || entry->status != mail::QueryStatus::Error;
}

void ReadingPane::followThread(const std::string& threadId, bool selected) {
    // readThread may give nothing while the thread is still loading; the fetch is asked for first,
    // and the mails wait for the thread.
    thread_ = d_.cache.readThread(threadId);
    const auto account = d_.cache.activeAccountId();
    if (mayFetch(mail::threadKey(threadId, account), selected))
        d_.cache.ensureThread(threadId);
    if (!thread_)
        return;
    if (mayFetch(mail::threadMailsKey(threadId, account), selected))
        d_.cache.ensureThreadMails(*thread_);
    followMails(*thread_);
    syncBodies();
    markUnreadMails(*thread_);
}

void ReadingPane::followMails(const mail::Thread& thread) {
    const auto* entry = d_.cache.entry(mail::threadMailsKey(thread.id, d_.cache.activeAccountId()));
    const auto* mails =
        entry && entry->data ? std::get_if<std::vector<mail::Mail>>(&*entry->data) : nullptr;
    // A failed first load counts as known: the thread view says it has no mails.
    mailsKnown_ = mails || (entry && entry->status == mail::QueryStatus::Error);
    if (!mails) {
        // Clearing counts as a change only if mails were shown before.
        mailsChanged_ = mailsChanged_ || !mails_.empty();
        mails_.clear();
        bodyHidden_.clear();
    } else if (*mails != mails_) {
        mailsChanged_ = true;
        mails_ = *mails;
        // Reading a mail for a cancellation runs several patterns over its text: once per
        // change of the mails, not once per render.
        bodyHidden_.clear();
        for (const auto& mail : mails_)
            bodyHidden_.push_back(hidesBody(mail));
    }
    std::vector<std::string> ids;
    ids.reserve(mails_.size());
    for (const auto& mail : mails_)
        ids.push_back(mail.id);
    // Expansion resets only when the ids change, so a mail's read status changing keeps open mails
    // open.
    if (ids != mailIds_) {
        mailIds_ = std::move(ids);
        expanded_.reset(mailIds_.size());
    }
}

MailBodyInput ReadingPane::bodyInputOf(const mail::Mail& mail) const {
    MailBodyInput input;
    input.mailId = mail.id;
    input.bodyHtml = mail.bodyHtml;
    input.attachments = mail.attachments;
    // Inline images are expected from the thread's attachment flag, not from each mail's own.
    input.expectInlineImages =
        thread_ && thread_->hasAttachments ? InlineImagesExpected::Yes : InlineImagesExpected::No;
    input.blockTrackers = d_.settings.state().privacy.blockTrackingPixels ? TrackerBlocking::On
                                                                          : TrackerBlocking::Off;
    input.theme = darkBodies() ? Theme::Dark : Theme::Light;
    // A thread of two or more mails gets the thread viewport; a single mail gets the reading one.
    input.viewport = mails_.size() > 1 ? Viewport::Thread : Viewport::Reading;
    return input;
}

// Only open mails with an HTML body own a frame: a long thread builds one per mail the user
// opens, not one per mail it holds.
void ReadingPane::syncBodies() {
    std::set<std::string> wanted;
    for (std::size_t i = 0; i < mails_.size(); ++i) {
        const auto& mail = mails_[i];
        // Collapsed mails, mails without HTML and hidden bodies get no view, so any view they had
        // is erased below.
        if (!expanded_.isOpen(i) || !hasHtmlBody(mail) || bodyHidden_[i])
            continue;
        wanted.insert(mail.id);
        auto input = bodyInputOf(mail);
        auto found = bodies_.find(mail.id);
        if (found == bodies_.end()) {
            // A new view gets the full input, including the HTML body; an existing view below is
            // only given the settings that can change.
            bodies_.emplace(mail.id,
                            std::make_unique<MailBodyView>(std::move(input), d_.bodyServices));
            continue;
        }
        auto& view = *found->second;
        view.setAttachments(std::move(input.attachments));
        view.setExpectInlineImages(input.expectInlineImages);
        view.setTheme(input.theme);
        view.setTrackerBlocking(input.blockTrackers);
        view.setViewport(input.viewport);
    }
    // Views of mails that are gone, collapsed or hidden are destroyed.
    std::erase_if(bodies_, [&](const auto& body) { return !wanted.contains(body.first); });
    d_.engine.invalidate();
}

// Each unread mail is marked once per opening: a refused call leaves it unread in the cache,
// and asking again on every later change of the cache would hammer the provider.
void ReadingPane::markUnreadMails(const mail::Thread& thread) {
    for (const auto& mail : mails_) {
        // insert fails for an id already tried, and readAttempted_ is cleared only on a new
        // selection.
        if (mail.status != mail::MailStatus::Unread || !readAttempted_.insert(mail.id).second)
            continue;
        // Failures are dropped by the empty handler; the mail stays unread in the cache until it
        // is selected again.
        tasks_.spawn(d_.actions.markMailRead(thread, mail.id), [](std::exception_ptr) {});
    }
}

void ReadingPane::expandAt(std::size_t position) {
    expanded_.expand(position);
    syncBodies();
    // The scroll comes after syncBodies, so the target article is drawn expanded with its body.
    d_.engine.command(frame::ScrollCommand{.selector = "#" + mailSlotId(position),
                                           .mode = frame::ScrollMode::Nearest,
                                           .behavior = frame::ScrollBehavior::Smooth});
}

bool ReadingPane::spamGroupShown() const {
    // A draft of this device never shows the spam group.
    if (!thread_ || mail::isLocalDraftThreadId(thread_->id))
        return false;
    const auto& view = d_.ui.state().activeView;
    // The group shows in every view except those listed in kViewsWithoutSpam.
    return std::find(kViewsWithoutSpam.begin(), kViewsWithoutSpam.end(), view) ==
           kViewsWithoutSpam.end();
}

void ReadingPane::move(mail::TriageAction kind) {
    if (!thread_)
        return;
    mail::ThreadActionTarget target{
        *thread_, d_.listedThreadIds ? d_.listedThreadIds() : std::vector<std::string>{},
        mail::ActionOrigin::ReadingPane};
    // A spam move is ignored where its buttons are not shown, for example when it comes from a
    // stale click; local draft threads skip this check.
    if (!mail::isLocalDraftThreadId(thread_->id) &&
        (kind == mail::TriageAction::Spam || kind == mail::TriageAction::SpamNewsletter) &&
        !spamGroupShown())
        return;
    // Archive and trash end a draft of this device here, without the provider; the actions
    // then move the selection on and say so.
    const bool endsLocalDraft =
        mail::isLocalDraftThreadId(thread_->id) &&
        (kind == mail::TriageAction::Archive || kind == mail::TriageAction::Trash);
    if (endsLocalDraft && d_.removeLocalDraft)
        d_.removeLocalDraft(thread_->id.substr(mail::kLocalDraftThreadPrefix.size()));
    auto moving = d_.actions.perform(kind, std::move(target));
    tasks_.spawn(std::move(moving));
}

void ReadingPane::togglePin() {
    if (!thread_)
        return;
    // The pin state is read from the inbox at the moment of the toggle, and a notice reports the
    // new state.
    if (d_.inbox.state().isPinned(thread_->id)) {
        d_.inbox.unpinThread(thread_->id);
        mail::showNotice(d_.toasts, "Niet meer vastgepind", kPinNoticeDuration);
    } else {
        d_.inbox.pinThread(thread_->id);
        mail::showNotice(d_.toasts, "Vastgepind bovenaan inbox", kPinNoticeDuration);
    }
}

// ---- Drawing ---------------------------------------------------------------------------------

void ReadingPane::render(frame::Canvas& out) const {
    // data-scheme reports the scheme last received, so the page can tell whether it still has to
    // report a change.
    const char* scheme = systemScheme_ == ColourScheme::Light ? "light" : "dark";
    out.open("section", {{"class", "reading-column reading-pane"},
                         {"aria-label", "Leesvenster"},
                         {"data-scheme-cmd", scheme_.name()},
                         {"data-scheme", scheme},
                         {"data-dark-bodies", darkBodies() ? "true" : "false"},
                         {"data-thread", threadId_.value_or("")}});
    scheme_.bindKeys(out);
    // With a selection whose thread has not loaded, the empty state is drawn.
    if (!threadId_ || !thread_) {
        drawEmpty(out);
        out.close("section");
        return;
    }
    const auto& thread = *thread_;
    drawActionBar(out, thread);
    out.open("div", {{"class", "pane-scroll"}});
    drawHeader(out, thread);
    drawContext(out);
    drawMails(out, thread);
    out.close("div");
    drawReplyDock(out);
    out.close("section");
}

void ReadingPane::drawEmpty(frame::Canvas& out) const {
    const frame::UiText text(d_.settings);
    const auto title = text.t("mail.selectThread");
    const auto hintText = text.t("mail.selectThreadHint");
    // The hint has a single part: the translated hint text.
    const kit::HintPart hint[] = {{hintText}};
    kit::emptyState(
        out, {.icon = Icon::Sparkles, .title = title, .hint = hint, .className = "reading-empty"});
}

namespace {

// One button of the action bar: all of them are ghost buttons with a tooltip.
void actionButton(frame::Canvas& out, std::string_view label, const kit::Command& command,
                  Icon icon, std::string_view tooltip, std::string_view id,
                  std::string_view className = "pane-action") {
    // Every action button is drawn as a ghost button with a tooltip.
    kit::button(out, {.label = label,
                      .command = &command,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = icon,
                      .tooltip = tooltip,
                      .className = className,
                      .id = id});
}

} // namespace

void ReadingPane::drawActionBar(frame::Canvas& out, const mail::Thread& thread) const {
    out.open("div", {{"class", "pane-actions"}, {"role", "toolbar"}, {"aria-label", "Acties"}});
    if (dock_)
        dock_->drawDraftAction(out, thread);
    // "Mark Done" triggers the archive command.
    actionButton(out, "Mark Done", archive_, Icon::Check, withKey("Mark Done", "E"),
                 "pane-archive");
    const bool pinned = d_.inbox.state().isPinned(thread.id);
    const std::string_view pinLabel = pinned ? "Unpin" : "Pin";
    actionButton(out, pinLabel, pin_, Icon::Pin, withKey(pinLabel, "P"), "pane-pin");
    actionButton(out, "Reminder", reminder_, Icon::Clock, withKey("Reminder", "H"),
                 "pane-reminder");
    if (dock_)
        dock_->drawThreadActions(out, thread);
    if (spamGroupShown()) {
        // In the Spam view the two buttons confirm spam and unsubscribe; elsewhere they mark as
        // spam and as advertising.
        const bool inSpam = d_.ui.state().activeView == frame::ViewName::Spam;
        actionButton(out, "Spam", spam_, Icon::TriangleAlert,
                     inSpam ? "Bevestig als spam bij je provider (helpt het filter leren)"
                            : "Markeer als spam — verplaatst naar Junk/Spam bij Outlook of Gmail "
                              "(helpt het filter leren)",
                     "pane-spam");
        actionButton(out, inSpam ? "Afmelden" : "Reclame", advertising_, Icon::CircleSlash,
                     inSpam ? "Afmelden via List-Unsubscribe (RFC one-click waar mogelijk) — "
                              "blijft in spam bij je provider"
                            : "Spam + automatisch afmelden als de mail een "
                              "List-Unsubscribe-link heeft (nieuwsbrieven)",
                     "pane-advertising");
    }
    actionButton(out, "Trash", trash_, Icon::Trash2, withKey("Trash", "#"), "pane-trash",
                 "pane-action pane-action-danger");
    // Keys are bound for these four commands only; spam and advertising are reached by click.
    archive_.bindKeys(out);
    pin_.bindKeys(out);
    reminder_.bindKeys(out);
    trash_.bindKeys(out);
    out.close("div");
}

void ReadingPane::drawHeader(frame::Canvas& out, const mail::Thread& thread) const {
    out.open("header", {{"class", "pane-header"}});
    out.element("h1", {{"class", "pane-subject"}}, thread.subject);
    out.element("p", {{"class", "pane-subtitle"}}, headerSubtitle(thread));
    out.close("header");
}

// The cards later features add sit in these slots, in this order; an empty slot draws nothing.
void ReadingPane::drawContext(frame::Canvas& out) const {
    out.open("div", {{"class", "pane-context"}});
    // The slots are drawn empty, in this fixed order.
    for (const char* slot : {"summary", "team-notes", "crm", "reminder-returned", "reminder-ai",
                             "follow-up", "prepared-draft"})
        out.element("div", {{"class", "pane-slot"}, {"data-slot", slot}}, "");
    out.close("div");
}

void ReadingPane::drawMails(frame::Canvas& out, const mail::Thread& thread) const {
    out.open("div", {{"class", "pane-mails"},
                     {"data-mail-count", std::to_string(mails_.size())},
                     {"data-loaded", mailsKnown_ ? "true" : "false"}});
    // Until the mails are known, a loading block is drawn and both open divs are closed before
    // returning.
    if (!mailsKnown_) {
        out.open("div", {{"class", "pane-loading"}, {"role", "status"}});
        out.element("div", {{"class", "pane-loading-dots"}}, "…");
        out.element("p", {{"class", "pane-loading-title"}}, dutch("Bericht laden…").text);
        out.element("p", {{"class", "pane-loading-hint"}},
                    dutch("Even geduld — de inhoud wisselt mee met je selectie.").text);
        out.close("div");
        out.close("div");
        return;
    }
    // Known but empty, which includes a failed first load, says the thread has no mails.
    if (mails_.empty()) {
        out.element("p", {{"class", "pane-no-mails"}},
                    dutch("Geen berichten in deze thread.").text);
        out.close("div");
        return;
    }
    // Free slots, the appointment card, the newsletter strip and the label chips go here.
    out.open("div", {{"class", "pane-slot"}, {"data-slot", "thread-top"}});
    if (freeSlots_)
        freeSlots_->render(out);
    out.close("div");
    // The navigation hint and the N keys appear only when there is more than one mail to move
    // between.
    if (mails_.size() > 1) {
        drawNavigationHint(out);
        nextMessage_.bindKeys(out);
        previousMessage_.bindKeys(out);
    }
    for (std::size_t i = 0; i < mails_.size(); ++i) {
        if (expanded_.isOpen(i))
            drawExpanded(out, thread, i);
        else
            drawCollapsed(out, i);
    }
    out.close("div");
}

void ReadingPane::drawNavigationHint(frame::Canvas& out) const {
    out.open("div", {{"class", "pane-nav-hint"}});
    out.open("span", {{"class", "pane-nav-left"}});
    out.text(std::to_string(expanded_.openCount()) + " van " + std::to_string(mails_.size()) +
             " uitgeklapt — klik om toe te voegen, ");
    out.element("span", {{"class", "pane-muted"}},
                dutch("inklappen via de bovenbalk van een bericht").text);
    out.text(". Sneltoetsen ");
    out.element("kbd", {}, "N");
    out.text(" / ");
    out.element("kbd", {}, "⇧N");
    out.close("span");
    out.open("span", {{"class", "pane-nav-right"}});
    out.element("kbd", {}, "N");
    out.text(" volgende · ");
    out.element("kbd", {}, "⇧N");
    out.text(" vorige");
    out.close("span");
    out.close("div");
}

void ReadingPane::drawHead(frame::Canvas& out, const mail::Mail& mail, std::size_t position) const {
    const bool multi = mails_.size() > 1;
    const auto sender = senderLabel(mail.from);
    // With a single mail the head is a plain div, so that mail cannot be collapsed.
    if (multi) {
        const auto label = "Bericht van " + sender + " inklappen";
        out.open("button", {{"type", "button"},
                            {"class", "mail-head mail-head-button"},
                            toggleMail_.attribute(),
                            {"data-arg", std::to_string(position)},
                            {"title", "Bericht inklappen"},
                            {"aria-label", label},
                            {"aria-expanded", "true"}});
        kit::icon(out, Icon::ChevronDown, {.size = 14, .className = "mail-chevron"});
    } else {
        out.open("div", {{"class", "mail-head"}});
    }
    // The tooltip shows the name with the address in angle brackets, or only the bracketed address
    // when there is no name.
    const auto tooltip = mail.from.name && !mail.from.name->empty()
                             ? *mail.from.name + " <" + mail.from.email + ">"
                             : "<" + mail.from.email + ">";
    out.element("span", {{"class", "mail-sender"}, {"title", tooltip}}, sender);
    if (hasRealAttachments(mail)) {
        out.open("span", {{"class", "mail-paperclip"},
                          {"title", "Heeft bijlage(n)"},
                          {"aria-label", "Heeft bijlage"}});
        kit::icon(out, Icon::Paperclip, {.size = 14});
        out.close("span");
    }
    out.element("span", {{"class", "mail-time"}},
                mailTimeLabel(mail.receivedAt, d_.engine.scheduler().now()));
    out.close(multi ? "button" : "div");
}

void ReadingPane::drawRecipients(frame::Canvas& out, const mail::Mail& mail) const {
    out.open("dl", {{"class", "mail-recipients"}, {"aria-label", "Ontvangers van dit bericht"}});
    const std::pair<const char*, const std::vector<mail::Participant>*> rows[] = {
        {"Aan", &mail.to}, {"Cc", &mail.cc}, {"Bcc", &mail.bcc}};
    for (const auto& [label, list] : rows) {
        if (list->empty())
            continue;
        std::string line;
        for (const auto& contact : *list)
            line += (line.empty() ? "" : ", ") + contactLabel(contact);
        out.open("div", {{"class", "mail-recipient-row"}});
        out.element("dt", {}, label);
        out.element("dd", {}, line);
        out.close("div");
    }
    out.close("dl");
}

void ReadingPane::drawTrackerBanner(frame::Canvas& out, const mail::Mail& mail) const {
    // The banner appears only when blocking is on, and counts what the mail contains, text body
    // included.
    if (!d_.settings.state().privacy.blockTrackingPixels)
        return;
    const auto report = countTrackers(mail);
    // A mail without trackers gets no banner.
    if (report.count <= 0)
        return;
    out.open("div", {{"class", "tracker-banner"},
                     {"role", "note"},
                     {"title", trackerBannerTooltip(report.domains)}});
    kit::icon(out, Icon::EyeOff, {.size = 14});
    out.element("span", {}, trackerBannerText(report.count));
    out.close("div");
}

void ReadingPane::drawBody(frame::Canvas& out, std::size_t position) const {
    const auto& mail = mails_[position];
    // An open HTML mail draws through its body view.
    if (auto body = bodies_.find(mail.id); body != bodies_.end()) {
        body->second->render(out);
        return;
    }
    // An HTML mail without a view and a hidden body both draw nothing; only plain-text mails fall
    // through to the text block.
    if (hasHtmlBody(mail) || bodyHidden_[position])
        return; // a cancellation without words of its own
    out.element("pre", {{"class", "mail-text"}}, mail.bodyText);
}

void ReadingPane::drawExpanded(frame::Canvas& out, const mail::Thread&,
                               std::size_t position) const {
    const auto& mail = mails_[position];
    out.open("article",
             {{"class", "mail mail-open"},
              {"id", mailSlotId(position)},
              {"data-mail-id", mail.id},
              {"data-unread", mail.status == mail::MailStatus::Unread ? "true" : "false"}});
    drawHead(out, mail, position);
    if (dock_)
        dock_->drawMailActions(out, mail);
    drawRecipients(out, mail);
    drawTrackerBanner(out, mail);
    // Empty slots for later cards sit between the banner and the body, and after the body.
    out.element("div", {{"class", "pane-slot"}, {"data-slot", "meeting-bar"}}, "");
    drawBody(out, position);
    out.element("div", {{"class", "pane-slot"}, {"data-slot", "attachments"}}, "");
    out.close("article");
}

void ReadingPane::drawCollapsed(frame::Canvas& out, std::size_t position) const {
    const auto& mail = mails_[position];
    const auto sender = senderLabel(mail.from);
    out.open("article", {{"class", "mail mail-collapsed"},
                         {"id", mailSlotId(position)},
                         {"data-mail-id", mail.id}});
    // The whole collapsed row is the toggle button, with its position as the argument.
    out.open("button", {{"type", "button"},
                        {"class", "mail-collapsed-row"},
                        toggleMail_.attribute(),
                        {"data-arg", std::to_string(position)},
                        {"aria-expanded", "false"},
                        {"aria-label", "Bericht van " + sender + " uitklappen"}});
    kit::icon(out, Icon::ChevronRight, {.size = 14, .className = "mail-chevron"});
    out.element("span", {{"class", "mail-sender"}}, sender);
    out.element("span", {{"class", "mail-time"}},
                mailTimeLabel(mail.receivedAt, d_.engine.scheduler().now()));
    // The snippet is taken from the text body, not the HTML.
    out.element("span", {{"class", "mail-snippet"}}, collapsedSnippet(mail.bodyText));
    if (hasRealAttachments(mail)) {
        out.open("span", {{"class", "mail-paperclip"},
                          {"title", "Heeft bijlage(n)"},
                          {"aria-label", "Heeft bijlage"}});
        kit::icon(out, Icon::Paperclip, {.size = 14});
        out.close("span");
    }
    out.close("button");
    out.close("article");
}

void ReadingPane::drawReplyDock(frame::Canvas& out) const {
    // With a dock it draws itself; without one an empty reply-dock slot stands in its place.
    if (dock_) {
        dock_->render(out);
        return;
    }
    out.element("div", {{"class", "pane-reply-dock"}, {"data-slot", "reply-dock"}}, "");
}

} // namespace parvel::reading::ui
