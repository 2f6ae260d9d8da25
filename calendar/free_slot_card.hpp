#pragma once
// The data of the reading pane's free-slot card: which mail it answers, its texts, and per
// proposed day the busy bars and the marker; plus the day key that makes slots recompute after
// midnight. The pane draws it once it exists.

#include "calendar/free_slots.hpp"
#include "core/scheduler.hpp"

#include <functional>
#include <string>
#include <vector>

namespace parvel::calendar {

// The latest incoming mail when it asks for a meeting, else the thread's latest mail when that
// one does; nothing otherwise. `mails` oldest first.
const mail::Mail* freeSlotCardMail(const std::vector<mail::Mail>& mails,
                                   const std::string& userAddress, core::Instant now);

struct CardBar {
    double leftPercent = 0;  // of the strip from 07:00 to 21:00
    double widthPercent = 0; // at least 1.5
    std::string colour;
    std::string tooltip; // "Overleg · 10:00–11:00"
};

struct CardDay {
    FreeSlot slot;
    std::string longDate; // "donderdag 17 december"
    std::string hint;     // "Vrij om 12:00", or "Bezet 14:00–15:00" / "Vrij 14:00–15:00"
    std::vector<CardBar> bars;
    CardBar marker; // the proposed time
    std::string tooltip = "Bekijk deze dag in je agenda-paneel";
};

struct FreeSlotCard {
    std::string header; // "Uitgenodigde dag in je agenda" or "Vrije momenten uit je agenda"
    std::string openAgenda = "Open agenda →";
    std::string legend; // only for an invitation
    std::vector<std::string> stripLabels{"7:00", "13:00", "21:00"};
    std::vector<CardDay> days;
};

// The first four slots that have not begun, in time order, each with its day's timed events.
FreeSlotCard freeSlotCard(const FreeSlotResult& result, core::Instant now);

// The local date, checked every minute and when the window shows again; `onNewDay` runs when it
// changed.
class DayKeyWatch {
public:
    DayKeyWatch(core::Scheduler& scheduler, std::function<void(const std::string&)> onNewDay);
    const std::string& dayKey() const { return dayKey_; }
    void windowVisible() { check(); }

private:
    void check();
    void schedule();

    core::Scheduler& scheduler_;
    std::function<void(const std::string&)> onNewDay_;
    std::string dayKey_;
    core::ScopedTimer timer_;
};

} // namespace parvel::calendar
