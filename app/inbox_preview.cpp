/*
 * Renders the inbox list as HTML rows and routes the commands those rows name back to triage,
 * selection, prefetch and paging. The constructor registers one engine handler per command and
 * subscribes to the cache so that any cache change invalidates the engine and forces a redraw.
 * setMounted creates or drops the list observer, and both render and the handlers read that
 * observer, treating its absence as an empty list. Each row carries data attributes naming a
 * command with the thread id as its argument, which the engine hands back to the handlers
 * registered here. Triage runs as a spawned task whose failures only reach the log.
 */
#include "app/inbox_preview.hpp"

#include "core/html_builder.hpp"
#include "core/log.hpp"

#include <array>
#include <ctime>

namespace parvel::app {

using namespace parvel::frame;

namespace {

// Indexed by tm_mon (0 to 11), so December, tm_mon 11, yields "dec".
constexpr std::array<const char*, 12> kMonths{"jan", "feb", "mrt", "apr", "mei", "jun",
                                              "jul", "aug", "sep", "okt", "nov", "dec"};

// Drops the milliseconds to whole seconds and converts them with the reentrant localtime_r, which
// fills the caller's struct instead of shared static storage.
std::tm localTime(core::Instant moment) {
    const auto seconds = static_cast<std::time_t>(core::epochMillis(moment) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Tries in turn the latest sender's non-empty display name, that sender's email, the first
// participant's name or else email, and finally a fixed placeholder.
std::string senderOf(const mail::Thread& thread) {
    if (thread.latestFrom)
        return thread.latestFrom->name && !thread.latestFrom->name->empty()
                   ? *thread.latestFrom->name
                   : thread.latestFrom->email;
    if (!thread.participants.empty())
        return thread.participants.front().name.value_or(thread.participants.front().email);
    return "(onbekend)";
}

struct RowAction {
    const char* command;
    const char* label;
    mail::TriageAction kind;
};

// Drives both the buttons drawn in renderRow and the handlers registered in the constructor, so an
// entry added here gets its button and its handler together.
constexpr std::array<RowAction, 3> kRowActions{{
    {"inbox.archive", "Archiveren", mail::TriageAction::Archive},
    {"inbox.trash", "Verwijderen", mail::TriageAction::Trash},
    {"inbox.spam", "Spam", mail::TriageAction::Spam},
}};

// The li owns the hover and focus prefetch, the open button owns selection, and the triage buttons
// come after the open button is closed, so they are never nested inside it.
void renderRow(core::HtmlBuilder& b, const mail::Thread& thread, bool selected, core::Instant now) {
    const bool unread = thread.latestStatus == mail::MailStatus::Unread;
    b.open("li", {{"class", unread ? "inbox-row inbox-row-unread" : "inbox-row"},
                  {"id", "inbox-row-" + thread.id},
                  {"data-thread-id", thread.id},
                  {"data-hover-cmd", "inbox.prefetch"},
                  {"data-hover-delay", kRowPrefetchDelayMs},
                  {"data-focus-cmd", "inbox.prefetch"},
                  {"data-arg", thread.id},
                  {"aria-selected", selected ? "true" : "false"}});
    b.open("button", {{"type", "button"},
                      {"class", "inbox-row-open"},
                      {"data-cmd", "inbox.select"},
                      {"data-arg", thread.id}});
    b.element("span", {{"class", "inbox-row-from"}}, senderOf(thread));
    b.element("span", {{"class", "inbox-row-subject"}},
              thread.subject.empty() ? "(geen onderwerp)" : thread.subject);
    // The datetime attribute keeps the raw ISO text while the visible text is its short form; an
    // unparsable time gives an empty element.
    b.element("time", {{"class", "inbox-row-date"}, {"datetime", thread.lastActiveAt}},
              shortListDate(thread.lastActiveAt, now));
    b.close("button");
    b.open("span", {{"class", "inbox-row-actions"}});
    // Each aria-label joins the label and the subject, so "Spam" on subject "Lunch" reads "Spam:
    // Lunch".
    for (const auto& action : kRowActions)
        b.element("button",
                  {{"type", "button"},
                   {"class", "inbox-row-action"},
                   {"data-cmd", action.command},
                   {"data-arg", thread.id},
                   {"aria-label", std::string(action.label) + ": " + thread.subject}},
                  action.label);
    b.close("span");
    b.close("li");
}

} // namespace

// Same local calendar day gives hours and minutes, so 9:05 today becomes "09:05"; any other day
// gives the day and month, so 3 December becomes "3 dec". Both fit in the 16-byte buffer.
std::string shortListDate(std::string_view isoTime, core::Instant now) {
    const auto moment = core::parseIsoInstant(isoTime);
    if (!moment)
        return {};
    const auto at = localTime(*moment);
    const auto today = localTime(now);
    char buffer[16];
    // Compares calendar days rather than a 24-hour window: at 00:10, a mail from 23:50 the evening
    // before already shows as a date.
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", at.tm_hour, at.tm_min);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%d %s", at.tm_mday,
                  kMonths[static_cast<std::size_t>(at.tm_mon)]);
    return buffer;
}

InboxPreview::InboxPreview(Engine& engine, mail::ThreadCache& cache, mail::ThreadActions& actions,
                           UiStore& ui)
    : engine_(engine), cache_(cache), actions_(actions), ui_(ui) {
    // The subscription lives in redraw_, so the callback stops when this view is destroyed.
    redraw_ = cache_.subscribe([this] { engine_.invalidate(); });
    // Each handler captures its own action kind by value, giving one handler per triage command.
    for (const auto& action : kRowActions)
        engine_.on(action.command,
                   [this, kind = action.kind](const Event& e) { act(kind, e.arg); });
    engine_.on("inbox.select", [this](const Event& e) { ui_.selectThread(e.arg); });
    engine_.on("inbox.prefetch", [this](const Event& e) {
        // A click always prefetches. Other events prefetch unless they carry an "inside" field
        // whose value is not "true"; a missing field counts as inside.
        if (e.kind == EventKind::Click || e.field("inside").value_or("true") == "true")
            prefetch(e.arg);
    });
    // Ignored while unmounted, because there is then no observer to page.
    engine_.on("inbox.more", [this](const Event&) {
        if (list_)
            list_->fetchNextPage();
    });
}

InboxPreview::~InboxPreview() = default;

// Mounting again keeps the existing observer and the pages it has loaded; unmounting destroys it,
// and the list stops refreshing.
void InboxPreview::setMounted(bool mounted) {
    if (mounted && !list_)
        list_ = std::make_unique<mail::ThreadListObserver>(cache_, mail::ThreadListQuery{});
    else if (!mounted)
        list_.reset();
}

// The thread ids in display order, or an empty vector when unmounted; they go to the action as the
// list it was taken from.
std::vector<std::string> InboxPreview::shownIds() const {
    std::vector<std::string> ids;
    if (list_)
        for (const auto* thread : list_->read().threads)
            ids.push_back(thread->id);
    return ids;
}

void InboxPreview::act(mail::TriageAction kind, const std::string& threadId) {
    auto thread = cache_.findThread(threadId);
    if (!thread)
        return; // already gone from every list (a double click)
    // Passes the found thread, the ids on screen and the ReadingPane origin; a failed action is
    // only logged.
    core::spawn(actions_.perform(kind, {*thread, shownIds(), mail::ActionOrigin::ReadingPane}),
                [](std::exception_ptr e) {
                    try {
                        // Rethrows to recover the exception's type, so that its message can be
                        // read.
                        std::rethrow_exception(e);
                    } catch (const std::exception& error) {
                        core::logWarn(std::string("[parvel] actie faalde: ") + error.what());
                    }
                });
}

void InboxPreview::prefetch(const std::string& threadId) {
    if (auto thread = cache_.findThread(threadId))
        cache_.prefetch(*thread);
}

// Status precedence is error, then pending, then empty. When none applies the text is empty, but
// the status paragraph with role status is still rendered.
void InboxPreview::render(core::HtmlBuilder& b) const {
    b.open("section", {{"class", "inbox-preview"}, {"aria-labelledby", "inbox-preview-title"}});
    b.element("h2", {{"class", "inbox-preview-title"}, {"id", "inbox-preview-title"}}, "Inbox");
    // When unmounted, renders from a default-constructed view.
    const auto view = list_ ? list_->read() : mail::ThreadListView{};
    std::string status;
    if (!view.error.empty())
        status = "Inbox niet geladen: " + view.error;
    else if (view.status == mail::QueryStatus::Pending)
        status = "Inbox laden…";
    else if (view.threads.empty())
        status = "Je inbox is leeg.";
    b.element("p",
              {{"class", "inbox-preview-status"},
               {"role", "status"},
               {"data-state", view.fetching ? "fetching" : "idle"}},
              status);
    const auto& selected = ui_.state().selectedThreadId;
    // One time value per render, so every row is compared against the same day.
    const auto now = cache_.scheduler().now();
    b.open("ul", {{"class", "inbox-preview-list"}});
    for (const auto* thread : view.threads)
        renderRow(b, *thread, selected && *selected == thread->id, now);
    b.close("ul");
    // Shown only while another page exists; its label switches while that page is loading.
    if (view.hasNextPage)
        b.element("button",
                  {{"type", "button"}, {"class", "inbox-preview-more"}, {"data-cmd", "inbox.more"}},
                  view.fetchingNextPage ? "Laden…" : "Meer laden");
    b.close("section");
}

} // namespace parvel::app
