#pragma once
// The search bar above the thread list: the query field with its Dutch-phrase translation (600 ms
// after typing, Tab at once, undone by its pill), recent searches (recorded on Enter and 1500 ms
// after typing; the panel under the empty, focused field), Escape and "/", the label chip, the
// "Alle mail" pill, and the refine bar with its four toggles and the two server actions that
// reach further back: deep search at the provider and attachment indexing. The same actions
// show in the panel that replaces an empty search result.

#include "core/scheduler.hpp"
#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "mail/server_search.hpp"
#include "mail/thread_cache.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::views {

inline constexpr core::Millis kSearchTranslateDelay{600};
inline constexpr core::Millis kSearchRecordDelay{1500};
inline constexpr core::Millis kRecentPanelCloseDelay{150};
inline constexpr std::size_t kEmptyPanelRecentMax = 6;
inline constexpr int kDeepSearchLimit = 50;
inline constexpr int kAttachmentIndexLimit = 200;

struct SearchBarDeps {
    frame::Engine& engine;
    frame::UiStore& ui;
    mail::AccountStore& accounts;
    mail::ThreadCache& cache;
    mail::ServerSearch& serverSearch;
};

// A server action's button: idle, running, done (with its count) or failed (with the reason).
struct SearchActionState {
    enum class Phase { Idle, Running, Done, Failed };
    Phase phase = Phase::Idle;
    int count = 0;
    std::string error;
};

class SearchBar final : public frame::View {
public:
    explicit SearchBar(SearchBarDeps deps);
    ~SearchBar() override;

    void render(frame::Canvas& out) const override;
    // "/" from anywhere in the window (outside fields): the window binds it on every view.
    void bindGlobalKeys(frame::Canvas& out) const { focusKey_.bindKeys(out); }
    // The panel the list shows when a search finds nothing.
    const frame::View& emptyPanel() const { return emptyPanel_; }

    // "Vertaald: …" is shown for this typed text while the query is its translation.
    const std::optional<std::string>& translatedFrom() const { return translatedFrom_; }
    bool recentPanelOpen() const;
    const SearchActionState& deepSearch() const { return deep_; }
    const SearchActionState& attachmentIndexing() const { return indexing_; }

private:
    struct EmptyPanel final : frame::View {
        explicit EmptyPanel(const SearchBar& owner) : bar(owner) {}
        void render(frame::Canvas& out) const override { bar.drawEmptyPanel(out); }
        const SearchBar& bar;
    };

    void typed();
    void followStore();
    void translateNow();
    void record();
    void escape();
    void focusFromKey();
    void focusChanged(bool inside);
    void setQueryFromHere(std::string text);
    void restoreTyped();
    std::optional<std::string> pendingTranslation() const;
    std::optional<std::string> providerLabel() const; // "Gmail" or "Outlook" for a linked mailbox
    void startDeepSearch();
    void startIndexing();
    core::Task<void> deepSearchTask(std::string query, std::string connectionId);
    core::Task<void> indexingTask(std::string connectionId);

    void drawField(frame::Canvas& out) const;
    void drawTranslationPill(frame::Canvas& out) const;
    void drawRecentPanel(frame::Canvas& out) const;
    void drawRefineBar(frame::Canvas& out) const;
    void drawDeepButton(frame::Canvas& out, bool primary, std::string_view title) const;
    void drawIndexButton(frame::Canvas& out, std::string_view title) const;
    void drawEmptyPanel(frame::Canvas& out) const;

    SearchBarDeps d_;
    std::string query_;    // the field's text, kept equal to the store's query
    std::string lastSeen_; // the store's query at its last change
    bool focused_ = false;
    bool panelLingers_ = false; // the 150 ms after the field lost focus
    std::optional<std::string> translatedFrom_;
    std::string translatedTo_;
    std::optional<std::string> restored_;
    SearchActionState deep_;
    SearchActionState indexing_;
    core::ScopedTimer translateTimer_;
    core::ScopedTimer recordTimer_;
    core::ScopedTimer panelTimer_;
    EmptyPanel emptyPanel_{*this};
    core::Subscription storeChanged_;

    frame::kit::BoundText field_;
    frame::kit::Command focus_;
    frame::kit::Command focusKey_;
    frame::kit::Command enter_;
    frame::kit::Command escape_;
    frame::kit::Command tab_;
    frame::kit::Command undoTranslation_;
    frame::kit::Command clearLabel_;
    frame::kit::Command clearAll_;
    frame::kit::Command openBuilder_;
    frame::kit::Command useRecent_;
    frame::kit::Command removeRecent_;
    frame::kit::Command clearRecent_;
    frame::kit::Command toggleRefine_;
    frame::kit::Command resetRefine_;
    frame::kit::Command deepSearch_;
    frame::kit::Command indexAttachments_;
    core::TaskScope tasks_; // last: the server actions stop before anything else goes
};

} // namespace parvel::views
