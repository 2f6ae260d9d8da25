/*
 * Holds the view state shared by several screens and changes it only through named actions. Each
 * action edits a copy inside change() and notifies subscribers once, and only when something
 * differs. Navigation actions reset the dependent label, thread and folder selections together.
 * The recent-search list is the only member that is persisted. It is read from the key-value store
 * at construction, and each edit writes the new list to the store before the state changes.
 * Scheduling a mail takes its default date from the injected clock.
 */
#include "frame/state/ui_store.hpp"

#include "core/text.hpp"

#include "core/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace parvel::frame {
namespace {

// Trimmed queries shorter than this are not remembered. Length is counted by characterCount, so a
// single "é" counts as 1, not 2.
constexpr std::size_t kMinRecentSearchLength = 2;

// Characters as a person counts them: UTF-8 lead bytes, not continuation bytes.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the pattern 10xxxxxx. "é" is C3 A9, so only C3 is counted.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::optional<std::string> readStored(const core::KeyValueStore* storage) {
    // A null storage pointer means persistence is off.
    if (!storage)
        return std::nullopt;
    try {
        return storage->get(kRecentSearchesKey);
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable store reads as no list
    }
}

} // namespace

bool& CollapsedSections::operator[](SidebarSection section) {
    // System, and any value outside the enum, fall through to `system`.
    switch (section) {
    case SidebarSection::SmartViews:
        return smartViews;
    case SidebarSection::OutlookFolders:
        return outlookFolders;
    case SidebarSection::MoreNav:
        return moreNav;
    case SidebarSection::Saved:
        return saved;
    case SidebarSection::Labels:
        return labels;
    case SidebarSection::System:
        break;
    }
    return system;
}

bool CollapsedSections::operator[](SidebarSection section) const {
    // Reuses the mutable overload only to read a field; nothing is modified through the cast.
    return const_cast<CollapsedSections&>(*this)[section];
}

std::vector<std::string> readRecentSearches(const core::KeyValueStore* storage) {
    auto stored = readStored(storage);
    if (!stored)
        return {};
    // With exceptions disabled, malformed text yields a discarded value. That value and any
    // non-array both lead to an empty list.
    auto list = nlohmann::json::parse(*stored, nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return {};
    std::vector<std::string> out;
    // Non-string and blank items are skipped and do not count toward the limit, so ["", "mail", 3]
    // yields ["mail"].
    for (const auto& item : list) {
        // A longer stored list is cut to its first kMaxRecentSearches usable entries, which are
        // the most recent ones.
        if (out.size() == kMaxRecentSearches)
            break;
        if (item.is_string() && !core::isBlank(item.get_ref<const std::string&>()))
            out.push_back(item.get<std::string>());
    }
    return out;
}

UiStore::UiStore(core::KeyValueStore* storage, const core::Scheduler& clock)
    : storage_(storage), clock_(clock) {
    // Written straight into state_ without a notification, since no listener can have subscribed
    // yet.
    state_.recentSearches = readRecentSearches(storage_);
}

// Every action edits a copy and puts it in place whole, so a subscriber never sees half of a
// change, and an action that changed nothing stays silent.
template <class Change> void UiStore::change(Change&& edit) {
    UiState next = state_;
    edit(next);
    // Relies on UiState's defaulted operator==, which compares every member, to detect an action
    // that changed nothing.
    if (next == state_)
        return;
    state_ = std::move(next);
    subscribers_.notify(state_);
}

namespace {

// Returns the folder browser to its default: no subfolder and the nested-inbox list.
void showInboxFolder(UiState& s) {
    s.outlookInboxSubfolderId.reset();
    s.outlookBrowseListFolder = kInboxNestedListFolder;
}

} // namespace

// Switching splits clears the label, the selection and the folder browse, so the new split starts
// from the inbox list.
void UiStore::setActiveSplit(std::string splitId) {
    change([&](UiState& s) {
        s.activeSplitId = std::move(splitId);
        s.activeLabel.reset();
        s.selectedThreadId.reset();
        showInboxFolder(s);
    });
}

void UiStore::setActiveView(ViewName view) {
    change([&](UiState& s) {
        // Switching to the folder view keeps the folder that was chosen for it.
        if (view != ViewName::OutlookInboxSubfolders)
            showInboxFolder(s);
        s.activeView = view;
        s.activeLabel.reset();
        s.selectedThreadId.reset();
    });
}

// Also resets the browse list folder, so picking a subfolder after a mailbox browse returns to the
// nested-inbox list.
void UiStore::setOutlookInboxSubfoldersView(std::string folderId) {
    change([&](UiState& s) {
        s.activeView = ViewName::OutlookInboxSubfolders;
        s.outlookInboxSubfolderId = std::move(folderId);
        s.outlookBrowseListFolder = kInboxNestedListFolder;
        s.activeLabel.reset();
        s.selectedThreadId.reset();
    });
}

// Unlike setOutlookInboxSubfoldersView, this sets both folder fields from the request.
void UiStore::setOutlookMailboxBrowse(OutlookMailboxBrowse browse) {
    change([&](UiState& s) {
        s.activeView = ViewName::OutlookInboxSubfolders;
        s.outlookBrowseListFolder = std::move(browse.listFolder);
        s.outlookInboxSubfolderId = std::move(browse.graphFolderId);
        s.activeLabel.reset();
        s.selectedThreadId.reset();
    });
}

// Setting a label also switches to the inbox view. Passing nullopt clears the label but still
// resets the view, the selection and the folder.
void UiStore::setActiveLabel(std::optional<std::string> label) {
    change([&](UiState& s) {
        s.activeLabel = std::move(label);
        s.activeView = ViewName::Inbox;
        s.selectedThreadId.reset();
        showInboxFolder(s);
    });
}

void UiStore::selectThread(std::optional<std::string> threadId) {
    // leaveSearchBar_ runs before the state change, and only when a thread is being selected and
    // the callback is set. Clearing the selection does not call it.
    if (threadId && leaveSearchBar_)
        leaveSearchBar_();
    change([&](UiState& s) { s.selectedThreadId = std::move(threadId); });
}

void UiStore::openComposer(std::optional<std::string> replyToMailId) {
    change([&](UiState& s) {
        s.composerOpen = true;
        // Replaces any earlier reply target, while composerInitial keeps whatever
        // setComposerInitial put there.
        s.composerReplyTo = std::move(replyToMailId);
    });
}

void UiStore::closeComposer() {
    // Closing also drops the prefill, so the next open starts empty unless setComposerInitial runs
    // again.
    change([](UiState& s) {
        s.composerOpen = false;
        s.composerReplyTo.reset();
        s.composerInitial.reset();
    });
}

void UiStore::setComposerInitial(std::optional<ComposerInitial> initial) {
    change([&](UiState& s) { s.composerInitial = std::move(initial); });
}

void UiStore::toggleCommandPalette(std::optional<bool> open) {
    // Without an argument this flips the palette; with a value it sets it. Setting the current
    // value notifies nobody.
    change([&](UiState& s) { s.commandPaletteOpen = open.value_or(!s.commandPaletteOpen); });
}

void UiStore::openReminderPopover(std::string threadId) {
    change([&](UiState& s) {
        s.reminderPopoverOpen = true;
        s.reminderPopoverThreadId = std::move(threadId);
    });
}

void UiStore::closeReminderPopover() {
    change([](UiState& s) {
        s.reminderPopoverOpen = false;
        s.reminderPopoverThreadId.reset();
    });
}

void UiStore::setSearchQuery(std::string query) {
    change([&](UiState& s) {
        // A blank query also clears the refine flags, so they do not stay on for an empty search.
        if (core::isBlank(query))
            s.searchRefine = SearchRefine{};
        s.searchQuery = std::move(query);
    });
}

void UiStore::toggleSearchRefine(SearchRefineFlag flag) {
    change([&](UiState& s) {
        auto& r = s.searchRefine;
        // Binds a reference to the flag's field, and any flag other than the first three toggles
        // `personal`.
        bool& value = flag == SearchRefineFlag::Unread       ? r.unread
                      : flag == SearchRefineFlag::Attachment ? r.attachment
                      : flag == SearchRefineFlag::Recent     ? r.recent
                                                             : r.personal;
        value = !value;
    });
}

void UiStore::clearSearchRefine() {
    change([](UiState& s) { s.searchRefine = SearchRefine{}; });
}

void UiStore::addRecentSearch(std::string_view query) {
    // The trimmed text is what gets stored, so "  mail " and "mail" are the same entry.
    auto text = core::trimmed(query);
    if (characterCount(text) < kMinRecentSearchLength)
        return;
    // Moves the query to the front and drops its older copy. With ["b","a","c"], adding "a" gives
    // ["a","b","c"], and the list stays within kMaxRecentSearches.
    std::vector<std::string> list{std::string(text)};
    for (const auto& old : state_.recentSearches) {
        if (list.size() == kMaxRecentSearches)
            break;
        if (old != text)
            list.push_back(old);
    }
    // The store is written before the state changes. Re-adding the first entry still rewrites the
    // store but notifies nobody, because the list is equal.
    storeRecentSearches(list);
    change([&](UiState& s) { s.recentSearches = std::move(list); });
}

void UiStore::removeRecentSearch(std::string_view query) {
    auto list = state_.recentSearches;
    // Removes every exact match. An unknown query leaves the list as it was, yet the store is
    // still rewritten.
    std::erase(list, query);
    storeRecentSearches(list);
    change([&](UiState& s) { s.recentSearches = std::move(list); });
}

void UiStore::clearRecentSearches() {
    storeRecentSearches({});
    change([](UiState& s) { s.recentSearches.clear(); });
}

void UiStore::storeRecentSearches(const std::vector<std::string>& list) {
    if (!storage_)
        return;
    // The in-memory list stays right for this run whatever the store does.
    try {
        storage_->set(
            kRecentSearchesKey,
            nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        core::logWarn(std::string("recente zoekopdrachten niet bewaard: ") + e.what());
    }
}

void UiStore::toggleSection(SidebarSection section) {
    // Goes through the reference operator[], so each section flips its own field.
    change([&](UiState& s) { s.collapsedSections[section] = !s.collapsedSections[section]; });
}

void UiStore::setSettingsSection(std::string section) {
    change([&](UiState& s) { s.settingsSection = std::move(section); });
}

void UiStore::openAgendaPanel(std::string dateIso, std::optional<std::string> focusEventId) {
    change([&](UiState& s) {
        // Both fields are replaced, so opening without a focusEventId clears an earlier focus.
        s.agendaPanelDate = std::move(dateIso);
        s.agendaPanelFocusEventId = std::move(focusEventId);
    });
}

void UiStore::clearAgendaPanelEventFocus() {
    change([](UiState& s) { s.agendaPanelFocusEventId.reset(); });
}

void UiStore::closeAgendaPanel() {
    // Closing the panel also ends any schedule-mail flow and its destination choice in the same
    // notification.
    change([](UiState& s) {
        s.agendaPanelDate.reset();
        s.agendaPanelFocusEventId.reset();
        s.scheduleMailFromId.reset();
        s.scheduleMailPreferredDateIso.reset();
        s.scheduleDestinationChoiceMailId.reset();
    });
}

void UiStore::jumpCalendarViewToDate(std::string dateIso) {
    // Stays set until clearCalendarViewJump. A second jump to the same pending date notifies
    // nobody.
    change([&](UiState& s) { s.calendarViewJumpIso = std::move(dateIso); });
}

void UiStore::clearCalendarViewJump() {
    change([](UiState& s) { s.calendarViewJumpIso.reset(); });
}

void UiStore::startScheduleMail(std::string mailId, std::optional<std::string> dateIso) {
    change([&](UiState& s) {
        s.scheduleMailFromId = std::move(mailId);
        // Must run before the move on the next line, which would leave dateIso holding a
        // moved-from string. Without a date, the panel opens at the clock's current time while the
        // preferred date stays empty.
        s.agendaPanelDate = dateIso.value_or(core::toIsoString(clock_.now()));
        s.scheduleMailPreferredDateIso = std::move(dateIso);
        s.agendaPanelFocusEventId.reset();
        s.scheduleDestinationChoiceMailId.reset();
    });
}

void UiStore::cancelScheduleMail() {
    change([](UiState& s) {
        s.scheduleMailFromId.reset();
        s.scheduleMailPreferredDateIso.reset();
        s.scheduleDestinationChoiceMailId.reset();
    });
}

void UiStore::openScheduleDestinationChoice(std::string mailId) {
    change([&](UiState& s) { s.scheduleDestinationChoiceMailId = std::move(mailId); });
}

void UiStore::closeScheduleDestinationChoice() {
    change([](UiState& s) { s.scheduleDestinationChoiceMailId.reset(); });
}

void UiStore::triggerInlineReply(std::string threadId, std::string body,
                                 InlineReplyOptions options) {
    change([&](UiState& s) {
        // A trigger equal to the pending one changes nothing and so notifies nobody.
        s.inlineReplyTrigger = InlineReplyTrigger{
            std::move(threadId),         std::move(body),       options.mode,
            std::move(options.subject),  std::move(options.to), std::move(options.anchorMailId),
            options.signatureOnSendOnly,
        };
    });
}

void UiStore::clearInlineReplyTrigger() {
    change([](UiState& s) { s.inlineReplyTrigger.reset(); });
}

void UiStore::setInlineComposeOpen(bool open) {
    change([&](UiState& s) {
        // Closing the inline composer also ends its mail peek, while opening it leaves the peek as
        // it was.
        s.inlineComposeOpen = open;
        if (!open)
            s.inlineComposeMailPeek = false;
    });
}

void UiStore::setInlineComposeMailPeek(bool peek) {
    change([&](UiState& s) { s.inlineComposeMailPeek = peek; });
}

void UiStore::toggleInlineComposeMailPeek() {
    change([](UiState& s) { s.inlineComposeMailPeek = !s.inlineComposeMailPeek; });
}

// The open and close actions set a fixed value, so repeating one is silent.
void UiStore::openCheatsheet() {
    change([](UiState& s) { s.cheatsheetOpen = true; });
}
void UiStore::closeCheatsheet() {
    change([](UiState& s) { s.cheatsheetOpen = false; });
}
void UiStore::toggleCheatsheet() {
    change([](UiState& s) { s.cheatsheetOpen = !s.cheatsheetOpen; });
}
void UiStore::openRoadmap() {
    change([](UiState& s) { s.roadmapOpen = true; });
}
void UiStore::closeRoadmap() {
    change([](UiState& s) { s.roadmapOpen = false; });
}
void UiStore::openFilterBuilder() {
    change([](UiState& s) { s.filterBuilderOpen = true; });
}
void UiStore::closeFilterBuilder() {
    change([](UiState& s) { s.filterBuilderOpen = false; });
}

void UiStore::openOauthHandoff(std::string provider) {
    change([&](UiState& s) { s.oauthHandoff = OauthHandoff{std::move(provider)}; });
}

void UiStore::closeOauthHandoff() {
    change([](UiState& s) { s.oauthHandoff.reset(); });
}

void UiStore::openMailboxImport(std::string provider) {
    change([&](UiState& s) {
        s.oauthHandoff.reset();
        // Starts a fresh import that replaces any earlier one, and closes the sign-in overlay in
        // the same change.
        s.mailboxImport = MailboxImport{std::move(provider), "Verbinding voorbereiden…", 8, {}};
    });
}

void UiStore::updateMailboxImport(const MailboxImportUpdate& update) {
    change([&](UiState& s) {
        // Without a running import the copy stays equal to state_, so nothing is notified.
        if (!s.mailboxImport)
            return;
        if (update.phase)
            s.mailboxImport->phase = *update.phase;
        if (update.progress)
            s.mailboxImport->progress = *update.progress;
        update.stats.applyTo(s.mailboxImport->stats);
    });
}

void UiStore::closeMailboxImport() {
    change([](UiState& s) { s.mailboxImport.reset(); });
}

} // namespace parvel::frame
