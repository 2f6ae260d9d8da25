#pragma once
// The free-slot suggestions at the top of the thread view: for the mail of the open thread that
// asks for a meeting, up to four free half hours of the user's agenda (or the invitation's own
// time), each day drawn as a strip of its appointments with the proposed time marked. The
// agenda of the request's window is asked for once the thread shows such a mail, and again
// every 30 s with a real provider; a new day recomputes the slots.

#include "calendar/agenda_query.hpp"
#include "calendar/free_slot_card.hpp"
#include "calendar/free_slots.hpp"
#include "core/task.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "mail/records.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::reading::ui {

struct FreeSlotSources {
    // The events of a window of the active mailbox's agenda (its calendar and the feeds). Empty:
    // there is no agenda to read, and the suggestions stay away.
    std::function<core::Task<std::vector<calendar::CalendarEvent>>(calendar::TimeWindow)> events;
    // Whether the agenda comes from a real provider, so it is asked again every 30 s.
    std::function<bool()> refreshes;
    // The signed-in user's address: mails from it are not the ones that ask.
    std::function<std::string()> userAddress;
    std::function<calendar::WorkWeek()> workWeek;
};

class FreeSlotSuggestions final : public frame::View {
public:
    FreeSlotSuggestions(frame::Engine& engine, FreeSlotSources sources);
    ~FreeSlotSuggestions() override;
    FreeSlotSuggestions(const FreeSlotSuggestions&) = delete;
    FreeSlotSuggestions& operator=(const FreeSlotSuggestions&) = delete;

    // The mails the pane shows now, oldest first; none when no thread is open.
    void showMails(const std::vector<mail::Mail>& mails);
    // The window showed again: the day may have changed while it was hidden.
    void windowVisible() { dayWatch_.windowVisible(); }

    void render(frame::Canvas& out) const override;

    // What is drawn, for tests.
    const std::optional<calendar::FreeSlotCard>& card() const { return card_; }
    int agendaFetches() const { return query_ ? query_->fetchCount() : 0; }

private:
    void follow(const mail::Mail* asking);
    void recompute();

    frame::Engine& engine_;
    FreeSlotSources sources_;
    std::optional<mail::Mail> asking_; // the mail the card answers
    std::optional<calendar::FreeSlotRequest> request_;
    std::unique_ptr<calendar::EventQuery> query_; // the agenda of the request's window
    bool agendaRead_ = false;                     // the query has answered without failing
    std::optional<calendar::FreeSlotCard> card_;
    calendar::DayKeyWatch dayWatch_;
};

} // namespace parvel::reading::ui
