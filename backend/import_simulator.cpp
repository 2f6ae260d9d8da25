/*
 * Runs a simulated first import for each connection, driven by scheduler timers. start generates
 * the mailbox with its listed threads held back as awaiting import and clears the counters. A
 * quarter of the duration later, finishCounting fixes the total. tick then reveals about a tenth
 * of the total per interval until nothing awaits, and complete stamps the completion time, forgets
 * the run and announces mail.new. Every timer callback looks its run up again by id and stops when
 * the run or the connection is gone.
 */
#include "backend/import_simulator.hpp"

#include "backend/seed/mailbox_generator.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <functional>

namespace parvel::backend {
namespace {

// The number of reveal steps the counted total is split into.
constexpr int kTicks = 10;
constexpr core::Millis kDay{86'400'000};

} // namespace

ImportSimulator::ImportSimulator(core::Scheduler& scheduler, ConnectionStore& connections,
                                 MailStore& mail, EventHub& events, const BackendOptions& options)
    : scheduler_(scheduler), connections_(connections), mail_(mail), events_(events),
      options_(options), duration_(options.importDuration) {}

// The mailbox is filled only when both hold: a positive thread count and no threads yet. A
// re-linked mailbox therefore keeps the mail it has.
void ImportSimulator::populate(const ConnectionRecord& record, int threads, core::Millis span,
                               Visibility listing) {
    if (threads <= 0 || mail_.threadCount(record.id()) > 0)
        return;
    seed::MailboxSpec spec;
    spec.owner = {record.id(), record.connection.provider, record.connection.email,
                  record.connection.displayName.value_or(record.connection.email)};
    spec.threadCount = threads;
    // A minute back, so mail delivered from now on is always newer than the history.
    spec.newest = scheduler_.now() - core::Millis{60'000};
    spec.span = span;
    // Mixing the mailbox address into the options seed gives each mailbox its own content, which
    // is the same on every run with that seed.
    spec.seed = options_.seed ^ std::hash<std::string>{}(record.connection.email);
    auto generated = seed::generateMailbox(spec);
    // When the import is to reveal the mail, threads generated as listed are held back. Threads
    // with any other visibility keep it.
    if (listing == Visibility::AwaitingImport)
        for (auto& t : generated)
            if (t.visibility == Visibility::Imported)
                t.visibility = Visibility::AwaitingImport;
    mail_.insertThreads(record.userId, record.connection.email, generated);
}

// The ticks share three quarters of the duration; the first quarter is the counting phase. A 10000
// ms duration gives 7500 / 10 = 750 ms per tick, and no interval is shorter than 50 ms.
core::Millis ImportSimulator::tickInterval() const {
    return std::max(core::Millis{50}, core::Millis{duration_.count() * 3 / 4 / kTicks});
}

void ImportSimulator::start(const ConnectionRecord& record) {
    const auto id = record.id();
    // A null total marks the counting phase.
    connections_.setImportTotal(id, std::nullopt);
    connections_.setImportDone(id, 0);
    // operator[] creates the run, or reuses one that is already running, so a restart resets its
    // counters and gets a new timer below.
    Run& run = runs_[id];
    run.userId = record.userId;
    run.total = 0;
    run.done = 0;
    // The thread count is history months times threads per month. The span is 30 days per month,
    // with at least one month; a zero history gives zero threads, so populate adds nothing.
    populate(record, record.historyMonths * options_.importThreadsPerMonth,
             kDay * 30 * std::max(1, record.historyMonths), Visibility::AwaitingImport);
    if (duration_.count() == 0) {
        finishCounting(id);
        return;
    }
    run.timer =
        scheduler_.after(core::Millis{duration_.count() / 4}, [this, id] { finishCounting(id); });
}

void ImportSimulator::finishCounting(const std::string& connectionId) {
    auto it = runs_.find(connectionId);
    if (it == runs_.end())
        return;
    if (!connections_.findAny(connectionId)) {
        runs_.erase(it); // removed while importing
        return;
    }
    Run& run = it->second;
    // The total is the mail the import can reveal. Mail already visible starts the done count.
    run.total = mail_.importableMailCount(connectionId);
    // Mail already listed (a re-link) counts as fetched.
    run.done = mail_.visibleMailCount(connectionId);
    connections_.setImportTotal(connectionId, run.total);
    connections_.setImportDone(connectionId, run.done);
    if (duration_.count() == 0) {
        mail_.revealAwaiting(connectionId, run.total);
        connections_.setImportDone(connectionId, run.total);
        complete(connectionId, run.userId);
        return;
    }
    if (run.done >= run.total) {
        complete(connectionId, run.userId);
        return;
    }
    run.timer = scheduler_.after(tickInterval(), [this, connectionId] { tick(connectionId); });
}

void ImportSimulator::tick(const std::string& connectionId) {
    auto it = runs_.find(connectionId);
    if (it == runs_.end())
        return;
    if (!connections_.findAny(connectionId)) {
        runs_.erase(it);
        return;
    }
    Run& run = it->second;
    // This is a ceiling division: a total of 95 reveals (95+9)/10 = 10 per tick, so ten ticks
    // cover it.
    const long long step = (run.total + kTicks - 1) / kTicks;
    run.done = std::min(run.total, run.done + mail_.revealAwaiting(connectionId, step));
    // Once nothing awaits in the store, done jumps to the total, so the run ends even if fewer
    // were revealed than counted.
    if (!mail_.hasAwaiting(connectionId))
        run.done = run.total;
    connections_.setImportDone(connectionId, run.done);
    if (run.done >= run.total) {
        complete(connectionId, run.userId);
        return;
    }
    // Each unfinished tick announces progress; complete sends the final announcement.
    announce(connectionId, run.userId, "import");
    run.timer = scheduler_.after(tickInterval(), [this, connectionId] { tick(connectionId); });
}

void ImportSimulator::complete(const std::string& connectionId, std::int64_t userId) {
    connections_.completeImport(connectionId, core::toIsoString(scheduler_.now()));
    runs_.erase(connectionId);
    announce(connectionId, userId, "import");
    core::logInfo("import klaar voor verbinding " + connectionId);
}

void ImportSimulator::announce(const std::string& connectionId, std::int64_t userId,
                               const char* reason) {
    events_.publishMailNew(
        userId, {{"type", "mail.new"}, {"connectionId", connectionId}, {"reason", reason}});
}

// Runs that are already active are skipped, so a second call does not restart them.
void ImportSimulator::resumeUnfinished() {
    for (const auto& record : connections_.listUnfinishedImports())
        if (!running(record.id()))
            start(record);
}

} // namespace parvel::backend
