/*
 * Turns a free-slot result into the data of the reading pane's card. freeSlotCardMail picks the
 * mail the card answers. freeSlotCard keeps at most four upcoming slots and, for each, places that
 * day's timed events and the proposed time as percentage bars on a 07:00–21:00 strip. DayKeyWatch
 * holds the current local date key and re-checks it on a one-minute timer that re-arms itself,
 * calling its callback when the key changes.
 */
#include "calendar/free_slot_card.hpp"

#include "calendar/meeting_detection.hpp"
#include "core/text_folding.hpp"
#include "reminders/local_time.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace parvel::calendar {
namespace {

constexpr int kStripStartHour = 7;
constexpr int kStripEndHour = 21;
// A bar narrower than this is widened to it, so a zero-length span, or one clamped to a strip
// edge, still has some width.
constexpr double kMinimumBarPercent = 1.5;

// The local clock time as "HH:MM".
std::string clock(core::Instant t) {
    const auto l = reminders::toLocalDateTime(t);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", l.hour, l.minute);
    return text;
}

// Position of a span on the day's strip, cut to the strip.
CardBar barOf(core::Instant start, core::Instant end) {
    // The strip begins at 07:00 on the span's local start day, or at the start itself when that
    // wall time cannot be built.
    const auto l = reminders::toLocalDateTime(start);
    const auto stripStart =
        reminders::fromWallClock({l.year, l.month, l.day, kStripStartHour, 0, 0, 0})
            .value_or(start);
    // Fourteen hours, which is 50,400,000 ms. A 10:00–11:00 event lands at left 3/14 ≈ 21.4% with
    // width 1/14 ≈ 7.1%. Times before 07:00 clamp to 0 and times after 21:00 to 100.
    const double stripMs = (kStripEndHour - kStripStartHour) * 3'600'000.0;
    auto percent = [&](core::Instant t) {
        return std::clamp((t - stripStart).count() / stripMs * 100.0, 0.0, 100.0);
    };
    CardBar bar;
    bar.leftPercent = percent(start);
    bar.widthPercent = std::max(kMinimumBarPercent, percent(end) - bar.leftPercent);
    return bar;
}

} // namespace

// Skips the user's own mails and tests only the newest incoming one before stopping. If that mail
// does not ask, or there is none, the thread's newest mail is tested, and that may be one the user
// sent.
const mail::Mail* freeSlotCardMail(const std::vector<mail::Mail>& mails,
                                   const std::string& userAddress, core::Instant now) {
    const std::string me = core::lowerCasedText(core::trimmedText(userAddress));
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
        if (core::lowerCasedText(core::trimmedText(it->from.email)) == me)
            continue;
        if (asksForMeeting(*it, now))
            return &*it;
        break; // only the latest incoming mail counts
    }
    if (!mails.empty() && asksForMeeting(mails.back(), now))
        return &mails.back();
    return nullptr;
}

// Slots that have already begun are dropped. The rest are sorted by start and capped at four.
FreeSlotCard freeSlotCard(const FreeSlotResult& result, core::Instant now) {
    FreeSlotCard card;
    std::vector<FreeSlot> slots;
    for (const auto& s : result.slots)
        if (s.start >= now)
            slots.push_back(s);
    std::sort(slots.begin(), slots.end(),
              [](const FreeSlot& a, const FreeSlot& b) { return a.start < b.start; });
    if (slots.size() > 4)
        slots.resize(4);
    // Only the first slot decides the header and whether the legend appears.
    const bool invitation = !slots.empty() && slots.front().isFixedInvitation;
    card.header = invitation ? "Uitgenodigde dag in je agenda" : "Vrije momenten uit je agenda";
    if (invitation)
        card.legend = "Goud = voorgestelde tijd uit de mail · gekleurde balken = je bestaande "
                      "afspraken";
    for (const auto& slot : slots) {
        CardDay day;
        day.slot = slot;
        day.longDate = longDutchDate(slot.start);
        // For an invitation the hint shows the full span with its busy state, "Bezet 14:00–15:00";
        // for a searched slot it shows only the start, "Vrij om 12:00".
        day.hint = slot.isFixedInvitation ? (slot.isBusyAtSlot ? "Bezet " : "Vrij ") +
                                                clock(slot.start) + "–" + clock(slot.end)
                                          : "Vrij om " + clock(slot.start);
        // Only timed events that start on the slot's local day get a bar, so an event that began
        // the day before is not drawn. All-day events and events whose times do not parse are
        // skipped.
        for (const auto& e : result.events) {
            const auto start = startMillis(e);
            const auto end = endMillis(e);
            if (e.allDay || !start || !end)
                continue;
            const auto s = core::instantFromEpochMillis(*start);
            const auto f = core::instantFromEpochMillis(*end);
            if (!reminders::sameLocalDay(s, slot.start))
                continue;
            CardBar bar = barOf(s, f);
            bar.colour = e.color.value_or("");
            bar.tooltip = e.title + " · " + clock(s) + "–" + clock(f);
            day.bars.push_back(std::move(bar));
        }
        // The marker has the slot's own position and a tooltip, but no colour.
        day.marker = barOf(slot.start, slot.end);
        day.marker.tooltip =
            "Voorgestelde tijd uit de mail: " + clock(slot.start) + "–" + clock(slot.end);
        card.days.push_back(std::move(day));
    }
    return card;
}

// The key is read once at construction and the timer starts, but the callback does not run for
// this first day.
DayKeyWatch::DayKeyWatch(core::Scheduler& scheduler,
                         std::function<void(const std::string&)> onNewDay)
    : scheduler_(scheduler), onNewDay_(std::move(onNewDay)), dayKey_(localDayKey(scheduler.now())) {
    schedule();
}

// The callback gets the new key only when the local date differs from the stored one; repeated
// checks on the same day do nothing.
void DayKeyWatch::check() {
    const auto key = localDayKey(scheduler_.now());
    if (key == dayKey_)
        return;
    dayKey_ = key;
    if (onNewDay_)
        onNewDay_(dayKey_);
}

// Each tick checks the date and then arms a fresh one-minute timer, which replaces the previous
// one in timer_.
void DayKeyWatch::schedule() {
    timer_ = scheduler_.after(core::Millis{60'000}, [this] {
        check();
        schedule();
    });
}

} // namespace parvel::calendar
