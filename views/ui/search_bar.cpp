/*
 * Keeps the search field, the ui store's searchQuery and two pause timers in step, and draws the
 * search bar with its translation pill, recent-search panel, refine toolbar and empty-result
 * panel. Typing writes the query to the store, and every change of the store's query, from here or
 * from elsewhere, goes through setQueryFromHere. That method edits the focused field and restarts
 * the pauses after which a plain-language phrase is translated into the search syntax and the
 * query is recorded as a recent search. translatedFrom_ and restored_ remember the typed text, so
 * a translation can be undone and is then not redone. Deep search and attachment indexing run as
 * tasks on the chosen provider and report back through deep_ and indexing_.
 */
#include "views/ui/search_bar.hpp"

#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "frame/state/ui_text.hpp"
#include "mail/friendly_error.hpp"
#include "mail/search_translation.hpp"
#include "views/list_model.hpp"

#include <algorithm>
#include <array>

namespace parvel::views {
namespace {

namespace kit = frame::kit;
using frame::dutch;
using frame::kit::Icon;

// The name binds the field to query_; the selector points focus and blur commands at the same
// input.
constexpr std::string_view kFieldName = "search.query";
constexpr std::string_view kFieldSelector = "[data-bind=\"search.query\"]";

// Lowers ASCII letters only. The unsigned char cast keeps bytes of multi-byte UTF-8 non-negative
// for std::tolower, which leaves them unchanged.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// 1, so the two-character minimum means two letters, not two bytes.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Field edits count UTF-16 code units, as the page does.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80)
            continue;
        // Each lead byte is one unit, and a four-byte lead (0xF0 and up) is two, for a surrogate
        // pair. Example: "a😀" is 5 bytes and 3 units.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// One refine button: the store flag it toggles, the key the click sends back as its argument, and
// its label, icon and tooltip.
struct RefineToggle {
    frame::SearchRefineFlag flag;
    std::string_view key;
    std::string_view label;
    Icon icon;
    std::string_view title;
};

// Order here is the order of the buttons, and the click handler looks the argument up in this
// table, so a key not listed toggles nothing.
const std::array<RefineToggle, 4> kRefineToggles{{
    {frame::SearchRefineFlag::Unread, "unread", "Ongelezen", Icon::EyeOff,
     "Alleen mails die je nog niet gelezen hebt"},
    {frame::SearchRefineFlag::Attachment, "attachment", "Met bijlage", Icon::Paperclip,
     "Alleen threads met een bijlage"},
    {frame::SearchRefineFlag::Recent, "recent", "Recent", Icon::Clock,
     "Alleen mails van de laatste 30 dagen"},
    {frame::SearchRefineFlag::Personal, "personal", "Persoonlijk", Icon::User,
     "Verberg nieuwsbrieven en automated mails — handig als een term toevallig in een mailing "
     "voorkomt"},
}};

// Personal leaves the switch through break and reaches the final return, which also answers for
// any value outside the four cases.
bool isOn(const frame::SearchRefine& refine, frame::SearchRefineFlag flag) {
    switch (flag) {
    case frame::SearchRefineFlag::Unread:
        return refine.unread;
    case frame::SearchRefineFlag::Attachment:
        return refine.attachment;
    case frame::SearchRefineFlag::Recent:
        return refine.recent;
    case frame::SearchRefineFlag::Personal:
        break;
    }
    return refine.personal;
}

bool anyOn(const frame::SearchRefine& r) {
    return r.unread || r.attachment || r.recent || r.personal;
}

// The toggles that can make a search come up empty (personal only hides bulk mail).
bool strictOn(const frame::SearchRefine& r) {
    return r.unread || r.attachment || r.recent;
}

// Named coroutines holding their provider by value: the provider may be swapped meanwhile.
core::Task<int> deepSearchWith(std::shared_ptr<mail::MailProvider> provider, std::string query,
                               std::string connectionId) {
    mail::SearchOptions options;
    options.connectionId = std::move(connectionId);
    options.limit = kDeepSearchLimit;
    auto searching = provider->searchThreadsDeep(std::move(query), options);
    const auto hits = co_await std::move(searching);
    // Only the number of hits comes back; the hits reach the lists through the invalidation in
    // deepSearchTask.
    co_return static_cast<int>(hits.size());
}

core::Task<int> indexWith(std::shared_ptr<mail::MailProvider> provider, std::string connectionId) {
    mail::BackfillOptions options;
    options.connectionId = std::move(connectionId);
    options.limit = kAttachmentIndexLimit;
    auto indexing = provider->backfillAttachmentText(options);
    const auto result = co_await std::move(indexing);
    // The number of attachments made searchable in this round; indexingTask adds it to a running
    // count.
    co_return result.extracted;
}

} // namespace

SearchBar::SearchBar(SearchBarDeps deps)
    : d_(deps), field_(d_.engine, std::string(kFieldName), query_, [this] { typed(); }),
      focus_(d_.engine, {.name = "search.focus"},
             [this](const frame::Event& e) {
                 // The focus event carries "inside" as text; a missing field counts as focus
                 // leaving.
                 focusChanged(e.field("inside").value_or("false") == "true");
             }),
      focusKey_(d_.engine, {.name = "search.focus-key", .keys = "/", .declineWhen = {"inField"}},
                [this](const frame::Event&) { focusFromKey(); }),
      enter_(d_.engine, {.name = "search.enter"},
             [this](const frame::Event&) {
                 // Enter records the query at once, so the pending record pause is cancelled and
                 // does not record it again later.
                 recordTimer_.cancel();
                 d_.ui.addRecentSearch(d_.ui.state().searchQuery);
             }),
      escape_(d_.engine, {.name = "search.escape"}, [this](const frame::Event&) { escape(); }),
      tab_(d_.engine, {.name = "search.translate"},
           [this](const frame::Event&) { translateNow(); }),
      undoTranslation_(d_.engine, {.name = "search.undo-translation"},
                       [this](const frame::Event&) { restoreTyped(); }),
      clearLabel_(d_.engine, {.name = "search.clear-label"},
                  [this](const frame::Event&) { d_.ui.setActiveLabel(std::nullopt); }),
      clearAll_(d_.engine, {.name = "search.clear"},
                [this](const frame::Event&) {
                    // Clearing the store's query reaches the field through followStore, like any
                    // other store change.
                    d_.ui.setSearchQuery("");
                    d_.ui.setActiveLabel(std::nullopt);
                }),
      openBuilder_(d_.engine, {.name = "search.filter-builder"},
                   [this](const frame::Event&) { d_.ui.openFilterBuilder(); }),
      useRecent_(d_.engine, {.name = "search.use-recent"},
                 [this](const frame::Event& e) { setQueryFromHere(e.arg); }),
      removeRecent_(d_.engine, {.name = "search.remove-recent"},
                    [this](const frame::Event& e) { d_.ui.removeRecentSearch(e.arg); }),
      clearRecent_(d_.engine, {.name = "search.clear-recent"},
                   [this](const frame::Event&) { d_.ui.clearRecentSearches(); }),
      toggleRefine_(d_.engine, {.name = "search.refine"},
                    [this](const frame::Event& e) {
                        // A click's argument picks the toggle by key; an unknown argument matches
                        // none and changes nothing.
                        for (const auto& toggle : kRefineToggles)
                            if (toggle.key == e.arg)
                                d_.ui.toggleSearchRefine(toggle.flag);
                    }),
      resetRefine_(d_.engine, {.name = "search.refine-reset"},
                   [this](const frame::Event&) { d_.ui.clearSearchRefine(); }),
      deepSearch_(d_.engine, {.name = "search.deep"},
                  [this](const frame::Event&) { startDeepSearch(); }),
      indexAttachments_(d_.engine, {.name = "search.index-attachments"},
                        [this](const frame::Event&) { startIndexing(); }) {
    // lastSeen_ starts equal to the store, so the first unrelated store change is not taken for a
    // new query.
    query_ = d_.ui.state().searchQuery;
    lastSeen_ = query_;
    storeChanged_ = d_.ui.subscribe([this](const frame::UiState&) { followStore(); });
}

SearchBar::~SearchBar() = default;

// ---- Following the query ------------------------------------------------------------------------

void SearchBar::typed() {
    // Only writes the store. When the store notifies, followStore finds query_ already equal, so
    // no field edit is made and only the pauses restart.
    d_.ui.setSearchQuery(query_);
}

void SearchBar::followStore() {
    const auto& query = d_.ui.state().searchQuery;
    if (query == lastSeen_)
        return; // another field of the store changed
    lastSeen_ = query;
    setQueryFromHere(query); // brings the field along and restarts the pauses
    // The translation is forgotten once the query moves off its result, which hides the pill.
    // restored_ ends likewise once the query moves off the restored text, so a later phrase can be
    // translated again.
    if (translatedFrom_ && query != translatedTo_)
        translatedFrom_.reset();
    if (restored_ && query != *restored_)
        restored_.reset();
    // A blank query stops both pauses and resets finished or failed server actions. A running
    // action keeps its state, so its end still shows.
    if (core::trimmed(query).empty()) {
        translateTimer_.cancel();
        recordTimer_.cancel();
        if (deep_.phase != SearchActionState::Phase::Running)
            deep_ = {};
        if (indexing_.phase != SearchActionState::Phase::Running)
            indexing_ = {}; // the indexing count lives as long as the refine bar is shown
    }
}

void SearchBar::setQueryFromHere(std::string text) {
    if (text != query_) {
        // The page keeps the value of the field being typed in: an edit replaces its text,
        // keeping the browser's own undo. A field without focus takes the value from the render.
        if (focused_) {
            const auto end = utf16Length(text);
            // Replaces the whole old text, from 0 to its UTF-16 length, and puts the caret at the
            // end. Example: replacing "héllo" (5 units) with "a😀" leaves the caret at 3.
            d_.engine.editField(std::string(kFieldName), 0, utf16Length(query_), text, end, end);
        }
        query_ = text;
    }
    // Guarded so that a call coming from followStore does not write the same query back to the
    // store.
    if (d_.ui.state().searchQuery != text)
        d_.ui.setSearchQuery(std::move(text));
    // Every change restarts both pauses, typed or not: the translation and the recording apply
    // to the text that rested.
    translateTimer_ = d_.engine.scheduler().after(kSearchTranslateDelay, [this] {
        translateNow();
        d_.engine.invalidate();
    });
    recordTimer_ = d_.engine.scheduler().after(kSearchRecordDelay, [this] { record(); });
}

std::optional<std::string> SearchBar::pendingTranslation() const {
    const auto& query = d_.ui.state().searchQuery;
    // No translation is offered for a blank query or for the text just restored by undo, so
    // undoing is not reversed by the next pause.
    if (core::trimmed(query).empty() || (restored_ && *restored_ == query))
        return std::nullopt;
    auto translation = mail::translateSearchPhrase(query);
    // A match whose syntax differs from the query only in ASCII case is not offered, since
    // accepting it would change nothing.
    if (!translation.matched || asciiLower(translation.dsl) == asciiLower(query))
        return std::nullopt;
    return std::move(translation.dsl);
}

void SearchBar::translateNow() {
    // The pause is cancelled first, so Tab and the timer cannot both translate the same text.
    translateTimer_.cancel();
    auto dsl = pendingTranslation();
    if (!dsl)
        return;
    // Both halves are set before setQueryFromHere, so when followStore sees the new query it
    // equals translatedTo_ and translatedFrom_ survives to show the pill.
    translatedFrom_ = d_.ui.state().searchQuery;
    translatedTo_ = *dsl;
    setQueryFromHere(std::move(*dsl));
}

void SearchBar::restoreTyped() {
    if (!translatedFrom_)
        return;
    auto typedText = *translatedFrom_;
    // Clearing translatedFrom_ hides the pill; restored_ marks the text so pendingTranslation
    // skips it. The field is then refocused with the caret at its end.
    translatedFrom_.reset();
    restored_ = typedText;
    setQueryFromHere(std::move(typedText));
    d_.engine.command(
        frame::FocusCommand{std::string(kFieldSelector), frame::SelectMode::CaretEnd, 2});
}

void SearchBar::record() {
    // Records whatever the store holds when the pause ends, not the text at the time the pause was
    // scheduled.
    d_.ui.addRecentSearch(d_.ui.state().searchQuery);
}

void SearchBar::escape() {
    // Clears the query and the label, forgets the translation state and both pauses, then blurs
    // the field; the cleared query reaches the field through followStore.
    d_.ui.setSearchQuery("");
    d_.ui.setActiveLabel(std::nullopt);
    translatedFrom_.reset();
    restored_.reset();
    translateTimer_.cancel();
    recordTimer_.cancel();
    d_.engine.command(frame::BlurCommand{std::string(kFieldSelector)});
}

void SearchBar::focusFromKey() {
    // From any other view, / switches to the inbox first, then focuses the field with all its text
    // selected.
    if (d_.ui.state().activeView != frame::ViewName::Inbox)
        d_.ui.setActiveView(frame::ViewName::Inbox);
    d_.engine.command(frame::FocusCommand{std::string(kFieldSelector), frame::SelectMode::All, 2});
}

void SearchBar::focusChanged(bool inside) {
    // Repeated reports of the same focus state are ignored. Gaining focus cancels the linger, and
    // focused_ alone keeps the panel open.
    if (inside == focused_)
        return;
    focused_ = inside;
    if (inside) {
        panelTimer_.cancel();
        panelLingers_ = false;
        return;
    }
    // A click on an entry lands after the field let go of the focus.
    panelLingers_ = true;
    // panelLingers_ keeps the panel drawn for kRecentPanelCloseDelay after the blur, then a redraw
    // closes it.
    panelTimer_ = d_.engine.scheduler().after(kRecentPanelCloseDelay, [this] {
        panelLingers_ = false;
        d_.engine.invalidate();
    });
}

bool SearchBar::recentPanelOpen() const {
    const auto& ui = d_.ui.state();
    // Needs an exactly empty query, so a query of only spaces hides the panel, and at least one
    // recent search, while focused or lingering.
    return (focused_ || panelLingers_) && ui.searchQuery.empty() && !ui.recentSearches.empty();
}

// ---- Server actions -----------------------------------------------------------------------------

std::optional<std::string> SearchBar::providerLabel() const {
    const auto& account = d_.accounts.activeAccount();
    // Only a linked account of a known, non-Mock provider type gets a label; null hides both
    // server buttons. Any type other than Gmail is labelled Outlook.
    if (!account.isLinked() || !account.providerType ||
        *account.providerType == mail::AccountProviderType::Mock)
        return std::nullopt;
    return *account.providerType == mail::AccountProviderType::Gmail ? "Gmail" : "Outlook";
}

void SearchBar::startDeepSearch() {
    const std::string query(core::trimmed(d_.ui.state().searchQuery));
    // Needs at least two code points after trimming, and no second run while one is going.
    // Example: " é " trims to "é", one code point, so nothing starts.
    if (deep_.phase == SearchActionState::Phase::Running || characterCount(query) < 2)
        return;
    const auto connection = d_.accounts.activeAccount().providerConnectionId;
    // Running, with a zero count, is set before spawning, so the button shows busy at once and a
    // second click is refused.
    deep_ = {SearchActionState::Phase::Running, 0, {}};
    // A missing connection id becomes empty, which the task turns into a failure instead of a
    // search.
    tasks_.spawn(deepSearchTask(query, connection.value_or("")));
}

core::Task<void> SearchBar::deepSearchTask(std::string query, std::string connectionId) {
    const auto chosen = d_.cache.providers().choose();
    try {
        // Every check throws, so the catch below turns these, like provider errors, into a Failed
        // state with a friendly message.
        if (!chosen.available || !chosen.provider ||
            !chosen.provider->offers(mail::OptionalOperation::SearchThreadsDeep))
            throw std::runtime_error(
                mail::unsupportedOperationMessage(mail::OptionalOperation::SearchThreadsDeep));
        if (connectionId.empty())
            throw std::runtime_error("Geen actieve mailbox-verbinding");
        auto searching = deepSearchWith(chosen.provider, std::move(query), std::move(connectionId));
        // Cancellation arrives as core::Cancelled and is rethrown below, so a cancelled run leaves
        // deep_ unchanged and skips the redraw.
        const int found = co_await tasks_.bind(std::move(searching));
        deep_ = {SearchActionState::Phase::Done, found, {}};
        // The hits are now in the backend's store: its search and lists show them.
        d_.serverSearch.invalidate();
        // Every cached query named threads is invalidated, not just the search, since the hits can
        // belong in any list.
        d_.cache.invalidate([](const mail::QueryKey& key) {
            return mail::queryNameOf(key) == mail::query_name::kThreads;
        });
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        deep_ = {SearchActionState::Phase::Failed, 0,
                 mail::friendlyErrorMessage(std::current_exception(), "Deep-search mislukt")};
    }
    // Redraws in both outcomes, so the button shows the new label or the error.
    d_.engine.invalidate();
}

void SearchBar::startIndexing() {
    if (indexing_.phase == SearchActionState::Phase::Running)
        return;
    const auto connection = d_.accounts.activeAccount().providerConnectionId;
    // Unlike deep search, there is no query-length check and the count is not reset: each round
    // adds its number, so rounds of 12 and 5 read "17 bijlagen doorzoekbaar".
    indexing_.phase = SearchActionState::Phase::Running;
    indexing_.error.clear();
    tasks_.spawn(indexingTask(connection.value_or("")));
}

core::Task<void> SearchBar::indexingTask(std::string connectionId) {
    const auto chosen = d_.cache.providers().choose();
    try {
        if (!chosen.available || !chosen.provider ||
            !chosen.provider->offers(mail::OptionalOperation::BackfillAttachmentText))
            throw std::runtime_error(
                mail::unsupportedOperationMessage(mail::OptionalOperation::BackfillAttachmentText));
        auto indexing = indexWith(chosen.provider, std::move(connectionId));
        // The count only grows after a successful round; a failed round leaves the earlier total
        // in place.
        indexing_.count += co_await tasks_.bind(std::move(indexing));
        indexing_.phase = SearchActionState::Phase::Done;
        // Only the server search is invalidated here; cached thread lists are left as they are.
        d_.serverSearch.invalidate();
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        indexing_.phase = SearchActionState::Phase::Failed;
        indexing_.error =
            mail::friendlyErrorMessage(std::current_exception(), "Bijlagen indexeren mislukt");
    }
    d_.engine.invalidate();
}

// ---- Drawing
// --------------------------------------------------------------------------------------

void SearchBar::render(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    out.open("div", {{"class", "search-bar"}, {"role", "search"}});
    drawField(out);
    if (translatedFrom_)
        drawTranslationPill(out);
    if (recentPanelOpen())
        drawRecentPanel(out);
    // The refine bar needs a non-blank query while the recent panel needs an empty one, so the two
    // never show together.
    if (!core::trimmed(ui.searchQuery).empty())
        drawRefineBar(out);
    out.close("div");
}

void SearchBar::drawField(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    out.open("div", {{"class", "search-field"}});
    kit::icon(out, Icon::Search, {.size = 15, .className = "search-field-icon"});
    // The active label shows as a chip inside the field, with its own button that clears only the
    // label.
    if (ui.activeLabel) {
        out.open("span", {{"class", "search-label-chip"}});
        kit::icon(out, Icon::Tag, {.size = 12});
        out.element("span", {{"class", "search-label-name"}}, *ui.activeLabel);
        kit::button(out, {.label = "",
                          .command = &clearLabel_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::X,
                          .tooltip = std::string(dutch("Filter wissen").text),
                          .className = "search-chip-clear"});
        out.close("span");
    }
    // A pending translation takes Tab; otherwise Tab moves on as usual.
    const auto keys = pendingTranslation()
                          ? kit::fieldKeys({{"Enter", enter_}, {"Escape", escape_}, {"Tab", tab_}})
                          : kit::fieldKeys({{"Enter", enter_}, {"Escape", escape_}});
    // Only the input's own focus opens the recent panel: the buttons beside it do not.
    out.open("span", {{"class", "search-input-focus"}, {"data-focus-cmd", focus_.name()}});
    kit::textField(
        out, {.bound = &field_,
              .label = std::string(dutch("Zoeken").text),
              .type = "search",
              .placeholder = std::string(dutch("Zoek of typ 'mails van Jeroen van deze week' / 'in "
                                               "klanten met bijlage'")
                                             .text),
              .autocomplete = "off",
              .keys = keys,
              .className = "search-input-wrap",
              .labelClass = "search-input-caption",
              .inputClass = "search-input"});
    out.close("span");
    // "Alle mail" and the clear button show for any query, even spaces, or a label; the button
    // empties both.
    if (!ui.searchQuery.empty() || ui.activeLabel) {
        out.element(
            "span",
            {{"class", "search-all-mail"},
             {"title", std::string(dutch("Zoekt over Inbox, Done, Verzonden én oude server-mail — "
                                         "geen gedoe met mappen")
                                       .text)}},
            "Alle mail");
        kit::button(out, {.label = "",
                          .command = &clearAll_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::X,
                          .tooltip = std::string(dutch("Wissen").text),
                          .className = "search-clear"});
    }
    kit::button(out, {.label = "",
                      .command = &openBuilder_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Filter,
                      .tooltip = std::string(dutch("Filter samenstellen — boolean queries").text),
                      .className = "search-builder-open"});
    // Shows the / key that focusKey_ binds.
    out.element("kbd", {{"class", "search-key-hint"}, {"aria-hidden", "true"}}, "/");
    out.close("div");
}

// Under the field, so the field keeps its width for the translated query.
void SearchBar::drawTranslationPill(frame::Canvas& out) const {
    out.open("div", {{"class", "search-translation-row"}});
    // The pill shows the typed text, since the translation is already in the field; clicking it
    // runs restoreTyped.
    out.open("button",
             {{"type", "button"},
              {"class", "search-translated"},
              undoTranslation_.attribute(),
              {"data-keep-focus", ""},
              {"title", std::string(dutch("Vertaald van: ").text) + inQuotes(*translatedFrom_) +
                            std::string(dutch(" — klik om terug te zetten").text)}});
    out.element("span", {{"class", "search-translated-text"}},
                std::string(dutch("Vertaald: ").text) + inQuotes(*translatedFrom_));
    out.element("span", {{"class", "search-translated-undo"}}, "Undo");
    out.close("button");
    out.close("div");
}

void SearchBar::drawRecentPanel(frame::Canvas& out) const {
    out.open("div", {{"class", "search-recent"},
                     {"data-keep-focus", ""},
                     {"role", "group"},
                     {"aria-label", std::string(dutch("Recente zoekopdrachten").text)}});
    out.open("div", {{"class", "search-recent-header"}});
    out.element("span", {}, std::string(dutch("Recente zoekopdrachten").text));
    out.element("button",
                {{"type", "button"},
                 {"class", "search-recent-clear"},
                 clearRecent_.attribute(),
                 {"title", std::string(dutch("Alles wissen").text)}},
                std::string(dutch("wissen").text));
    out.close("div");
    out.open("ul", {{"class", "search-recent-list"}});
    // Each entry carries its own text as its argument, so the use and remove buttons act on that
    // exact string.
    for (const auto& recent : d_.ui.state().recentSearches) {
        out.open("li", {{"class", "search-recent-item"}});
        out.open("button", {{"type", "button"},
                            {"class", "search-recent-use"},
                            useRecent_.attribute(),
                            {"data-arg", recent}});
        kit::icon(out, Icon::Clock, {.size = 13});
        out.element("span", {}, recent);
        out.close("button");
        out.open("button",
                 {{"type", "button"},
                  {"class", "search-recent-remove"},
                  removeRecent_.attribute(),
                  {"data-arg", recent},
                  {"title", std::string(dutch("Verwijder uit geschiedenis").text)},
                  {"aria-label", std::string(dutch("Verwijder ").text) + inQuotes(recent) +
                                     std::string(dutch(" uit geschiedenis").text)}});
        kit::icon(out, Icon::X, {.size = 12});
        out.close("button");
        out.close("li");
    }
    out.close("ul");
    out.close("div");
}

void SearchBar::drawRefineBar(frame::Canvas& out) const {
    const auto& refine = d_.ui.state().searchRefine;
    out.open("div", {{"class", "search-refine"}, {"role", "toolbar"}, {"aria-label", "Verfijn"}});
    out.element("span", {{"class", "search-refine-label"}}, "Verfijn");
    for (const auto& toggle : kRefineToggles) {
        const bool on = isOn(refine, toggle.flag);
        out.open("button", {{"type", "button"},
                            {"class", on ? "search-toggle on" : "search-toggle"},
                            toggleRefine_.attribute(),
                            {"data-arg", toggle.key},
                            {"title", toggle.title},
                            {"aria-pressed", on ? "true" : "false"}});
        kit::icon(out, toggle.icon, {.size = 13});
        out.text(toggle.label);
        out.close("button");
    }
    // reset shows only while at least one toggle is on.
    if (anyOn(refine))
        out.element("button",
                    {{"type", "button"},
                     {"class", "search-refine-reset"},
                     resetRefine_.attribute(),
                     {"title", std::string(dutch("Verfijn-filters uitzetten").text)}},
                    "reset");
    // The server actions need a provider label. drawDeepButton checks it again and also hides
    // under two characters, while the index button shows for any non-blank query.
    if (const auto p = providerLabel()) {
        out.open("span", {{"class", "search-refine-actions"}});
        drawDeepButton(
            out, false,
            std::string(dutch("Vraagt ").text) + *p +
                std::string(dutch(" zelf om matches en sleept oude mail in Parvel. Handig als je "
                                  "gevoel hebt dat er nog wat in de archieven zit.")
                                .text));
        drawIndexButton(
            out, std::string(dutch("Maakt PDF/Word/Excel bijlagen die je nooit hebt geopend "
                                   "alsnog doorzoekbaar. Loopt per ronde door 200 mails; klik "
                                   "gerust nogmaals.")
                                 .text));
        out.close("span");
    }
    out.close("div");
}

void SearchBar::drawDeepButton(frame::Canvas& out, bool primary, std::string_view title) const {
    const auto p = providerLabel();
    if (!p || characterCount(core::trimmed(d_.ui.state().searchQuery)) < 2)
        return;
    const bool running = deep_.phase == SearchActionState::Phase::Running;
    // Label by phase: running shows progress, Done shows the hit count (e.g. "+7 via Gmail"), and
    // idle or failed show the prompt, with the error beside it after a failure.
    const std::string label = running ? *p + std::string(dutch(" doorzoeken…").text)
                              : deep_.phase == SearchActionState::Phase::Done
                                  ? "+" + std::to_string(deep_.count) + " via " + *p
                                  : std::string(dutch("Zoek dieper bij ").text) + *p;
    kit::button(out, {.label = label,
                      .command = &deepSearch_,
                      .kind = primary ? kit::ButtonKind::Primary : kit::ButtonKind::Ghost,
                      .icon = Icon::Search,
                      .busy = running,
                      .busyLabel = label,
                      .tooltip = title,
                      .className = "search-deep"});
    if (deep_.phase == SearchActionState::Phase::Failed)
        out.element("span", {{"class", "search-action-error"}, {"role", "alert"}}, deep_.error);
}

void SearchBar::drawIndexButton(frame::Canvas& out, std::string_view title) const {
    if (!providerLabel())
        return;
    const bool running = indexing_.phase == SearchActionState::Phase::Running;
    // Done, or any earlier extraction, shows the running total, so after a failed later round the
    // first round's count still shows next to the error.
    const std::string label =
        running ? std::string(dutch("Bijlagen indexeren…").text)
        : indexing_.phase == SearchActionState::Phase::Done || indexing_.count > 0
            ? std::to_string(indexing_.count) + std::string(dutch(" bijlagen doorzoekbaar").text)
            : std::string(dutch("Bijlagen indexeren").text);
    kit::button(out, {.label = label,
                      .command = &indexAttachments_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Paperclip,
                      .busy = running,
                      .busyLabel = label,
                      .tooltip = title,
                      .className = "search-index"});
    if (indexing_.phase == SearchActionState::Phase::Failed)
        out.element("span", {{"class", "search-action-error"}, {"role", "alert"}}, indexing_.error);
}

void SearchBar::drawEmptyPanel(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    // The title quotes the query as effectiveQuery builds it from the trimmed text and the active
    // label.
    const auto query = effectiveQuery(core::trimmed(ui.searchQuery), ui.activeLabel);
    const bool strict = strictOn(ui.searchRefine);
    out.open("div", {{"class", "search-empty"}, {"role", "status"}});
    kit::icon(out, Icon::Search, {.size = 28, .className = "search-empty-icon"});
    out.element("p", {{"class", "search-empty-title"}},
                std::string(dutch("Geen resultaten in Parvel voor “").text) + query + "”.");
    out.element(
        "p", {{"class", "search-empty-hint"}},
        strict
            ? std::string(dutch("Misschien zijn de verfijn-filters te streng — of staat de mail "
                                "niet meer in de cache.")
                              .text)
            : std::string(dutch("Misschien staat de mail niet meer in de Parvel-cache, of zit de "
                                "match in een bijlage die nog niet doorzoekbaar is.")
                              .text));
    out.open("div", {{"class", "search-empty-actions"}});
    // With a strict toggle on, the hint blames the filters and a reset button is offered; personal
    // alone gets the cache and attachment hint instead.
    if (strict)
        kit::button(out, {.label = std::string(dutch("Verfijn-filters resetten").text),
                          .command = &resetRefine_,
                          .icon = Icon::RotateCcw,
                          .tooltip = std::string(
                              dutch("Zet de Ongelezen / Met bijlage / Recent filters uit").text),
                          .className = "search-empty-reset"});
    if (const auto p = providerLabel()) {
        // Here the deep-search button is primary, as the main way out of an empty result.
        drawDeepButton(out, true,
                       std::string(dutch("Zoek direct bij ").text) + *p +
                           std::string(dutch(" naar oudere mail").text));
        drawIndexButton(
            out, std::string(dutch("Maak PDF/Word/Excel-bijlagen alsnog doorzoekbaar").text));
    }
    out.close("div");
    const auto& recent = ui.recentSearches;
    if (!recent.empty()) {
        out.element("p", {{"class", "search-empty-recent-title"}},
                    std::string(dutch("Of probeer een eerdere zoekopdracht").text));
        out.open("div", {{"class", "search-empty-recent"}});
        // At most kEmptyPanelRecentMax earlier searches are offered as chips, in the store's
        // order.
        for (std::size_t i = 0; i < recent.size() && i < kEmptyPanelRecentMax; ++i)
            out.element(
                "button",
                {{"type", "button"},
                 {"class", "search-chip"},
                 useRecent_.attribute(),
                 {"data-arg", recent[i]},
                 {"title", std::string(dutch("Zoek opnieuw: ").text) + inQuotes(recent[i])}},
                recent[i]);
        out.close("div");
    }
    out.close("div");
}

} // namespace parvel::views
