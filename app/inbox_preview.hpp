#pragma once
// The signed-in shell's plain inbox until the thread list exists: what the thread cache holds
// for the active mailbox, newest first, with archive, delete and spam per row (undo through the
// notice). Resting on a row for 250 ms or focusing it warms the thread for reading.

#include "core/html_builder.hpp"
#include "frame/engine/engine.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"

#include <memory>
#include <string>

namespace parvel::app {

inline constexpr int kRowPrefetchDelayMs = 250;

class InboxPreview {
public:
    // Everything must outlive the view.
    InboxPreview(frame::Engine& engine, mail::ThreadCache& cache, mail::ThreadActions& actions,
                 frame::UiStore& ui);
    ~InboxPreview();
    InboxPreview(const InboxPreview&) = delete;
    InboxPreview& operator=(const InboxPreview&) = delete;

    // The list is kept fresh only while the shell shows it.
    void setMounted(bool mounted);
    void render(core::HtmlBuilder& b) const;

private:
    void act(mail::TriageAction kind, const std::string& threadId);
    void prefetch(const std::string& threadId);
    std::vector<std::string> shownIds() const;

    frame::Engine& engine_;
    mail::ThreadCache& cache_;
    mail::ThreadActions& actions_;
    frame::UiStore& ui_;
    std::unique_ptr<mail::ThreadListObserver> list_;
    core::Subscription redraw_;
};

// "14:05" for a time today, else "3 dec" (local time); empty for a text that is not a time.
std::string shortListDate(std::string_view isoTime, core::Instant now);

} // namespace parvel::app
