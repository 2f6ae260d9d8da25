// The meeting readings run on every mail a list or pane shows, and the free-slot search on every
// meeting request opened: targets are the stand-in's whole 10,000-mail seed classified in under
// 1 s, and slots over a busy four-week agenda (500 events) far below a frame.

#include "backend/seed/mailbox_generator.hpp"
#include "calendar/appointment_detection.hpp"
#include "calendar/free_slots.hpp"
#include "calendar/meeting_detection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace parvel;

// Every run classifies and lays out events against this same fixed instant, so its counts and slot
// totals stay comparable from one run to the next.
const core::Instant kNow = core::Instant{} + core::Millis{1'765'800'000'000};

// At least 10,000 mails of the stand-in's generator, as its demo mailboxes hold them.
const std::vector<mail::Mail>& seedMails() {
    // The function-local static builds the mailbox only once, on the first call. main calls this
    // before starting its clock, so generation time never enters a measurement.
    static const std::vector<mail::Mail> mails = [] {
        backend::seed::MailboxSpec spec;
        spec.owner = {"c1", session::MailProviderKind::Outlook, "eva@example.com", "Eva"};
        // The loop below stops adding mails at 10,000. Any threads left after that are still
        // walked but add nothing; if all 8,000 threads hold fewer, every mail is kept.
        spec.threadCount = 8000;
        spec.newest = kNow;
        // One year in milliseconds: 365 × 24 × 3600 × 1000 = 31,536,000,000. The LL keeps the
        // product in 64 bits, because it overflows a 32-bit int.
        spec.span = core::Millis{365LL * 24 * 3600 * 1000};
        std::vector<mail::Mail> out;
        for (const auto& thread : backend::seed::generateMailbox(spec))
            for (const auto& stored : thread.mails)
                if (out.size() < 10'000)
                    out.push_back(stored.mail);
        return out;
    }();
    return mails;
}

// One counter per detector, each counting the mails that detector accepted. A mail can add to
// several counters.
struct Verdicts {
    int newsletters = 0, cancelled = 0, meetings = 0, asks = 0, booked = 0;
};

// All five detectors run on each mail independently. Each bool adds 0 or 1, and an appointment
// counts when detectAppointment returns a value.
Verdicts classify(const std::vector<mail::Mail>& mails) {
    Verdicts v;
    for (const auto& m : mails) {
        v.newsletters += calendar::isNewsletter(m);
        v.cancelled += calendar::isCancelledMeeting(m);
        v.meetings += calendar::isMeetingMail(m);
        v.asks += calendar::asksForMeeting(m, kNow);
        v.booked += calendar::detectAppointment(m, kNow).has_value();
    }
    return v;
}

void BM_DetectionOverTheSeed(benchmark::State& state) {
    const auto& mails = seedMails();
    Verdicts v;
    // Assigning inside DoNotOptimize keeps the compiler from dropping the classification. The
    // counts reported below come from the last iteration.
    for (auto _ : state)
        benchmark::DoNotOptimize(v = classify(mails));
    // Items are mails, so with 3 iterations over 10,000 mails the library reports 30,000 items and
    // derives items per second from them.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mails.size()));
    state.counters["mails"] = static_cast<double>(mails.size());
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides it by
    // elapsed time, which gives mails per second.
    state.counters["mails_per_second"] = benchmark::Counter(
        static_cast<double>(mails.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["newsletters"] = v.newsletters;
    state.counters["asks"] = v.asks;
}
BENCHMARK(BM_DetectionOverTheSeed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 500 timed events over four weeks of working days, most in office hours, some overlapping.
std::vector<calendar::CalendarEvent> busyMonth() {
    // The fixed seed produces the same 500 events on every run, so the slot count stays
    // comparable.
    std::mt19937 random(7);
    std::vector<calendar::CalendarEvent> events;
    for (int i = 0; i < 500; ++i) {
        // Days are 0–27 after kNow with no weekday filter, so some events land on days the work
        // week leaves out.
        const int day = static_cast<int>(random() % 28);
        // The start offset is 480 to 1079 minutes into the chosen day, counted from kNow's time of
        // day.
        const int startMinutes = 8 * 60 + static_cast<int>(random() % (10 * 60));
        // Lengths run from 15 to 120 minutes in 15-minute steps; for example, a draw of 3 gives 60
        // minutes.
        const int length = 15 * (1 + static_cast<int>(random() % 8));
        calendar::CalendarEvent e;
        e.id = "e" + std::to_string(i);
        // The worst case, day 27 at minute 1079, is 39,959 minutes, or 2,397,540,000 ms. That is
        // above the 32-bit int limit, hence the LL.
        const auto start = kNow + core::Millis{(day * 1440LL + startMinutes) * 60'000};
        e.startAt = core::toIsoString(start);
        e.endAt = core::toIsoString(start + core::Millis{length * 60'000LL});
        events.push_back(std::move(e));
    }
    return events;
}

void BM_FreeSlotsOverABusyMonth(benchmark::State& state) {
    const auto events = busyMonth();
    mail::Mail request;
    request.subject = "Afspraak";
    // state.range(0) picks between two request bodies that name different weekdays. Arg(0) and
    // Arg(1) below run both.
    request.bodyText = state.range(0) ? "Kunnen we dinsdag of donderdag afspreken?"
                                      : "Wanneer kan jij? Laten we iets inplannen deze week, "
                                        "maandag, woensdag of vrijdag.";
    const calendar::WorkWeek week{{1, 2, 3, 4, 5}, 9, 18};
    std::size_t found = 0;
    for (auto _ : state) {
        // The events and the request are built once before the loop, so only the slot search is
        // timed.
        const auto result = calendar::findFreeSlots(true, &request, events, kNow, week);
        found = result.slots.size();
        benchmark::DoNotOptimize(found);
    }
    // The slot count reported is the one from the last iteration.
    state.counters["slots"] = static_cast<double>(found);
    state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK(BM_FreeSlotsOverABusyMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

// One hand-timed pass over the whole seed is printed first; the registered benchmarks run after
// it.
int main(int argc, char** argv) {
    // The whole seed once, as a user would wait for it.
    const auto& mails = seedMails();
    const auto begin = std::chrono::steady_clock::now();
    const auto v = classify(mails);
    // A double millisecond duration keeps fractions. For example, 10,000 mails in 500 ms prints
    // 10,000 / 0.5 = 20,000 mails/s.
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    std::printf("whole seed: %zu mails classified in %.0f ms (%.0f mails/s; target < 1000 ms) — "
                "%d newsletters, %d cancelled, %d meeting mails, %d asking, %d booked\n",
                mails.size(), took.count(), mails.size() / (took.count() / 1000.0), v.newsletters,
                v.cancelled, v.meetings, v.asks, v.booked);
    // Benchmark flags are parsed from argc/argv only here, after the one-off pass.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
