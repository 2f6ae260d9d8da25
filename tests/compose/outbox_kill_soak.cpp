// Kills the client again and again while it autosaves drafts and queues sends, then checks that
// nothing it promised was lost: every save it reported is there (or a later one), no draft is
// a mix of two saves, and every send it reported as queued reached the stand-in backend exactly
// once or was kept as a draft.
//
//   parvel-outbox-kill-soak [--rounds N] [--seed S]
//
// The driver runs the stand-in backend in-process and starts itself as the worker (a real
// process on the real loop, HTTP over loopback, SQLite in a profile folder); it kills each
// worker with SIGKILL at a random moment. Timing changes which paths run, never the verdict.
#include "compose/draft_attachment_store.hpp"
#include "compose/draft_repo.hpp"
#include "compose/local_drafts.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/local_database.hpp"
#include "core/log.hpp"
#include "core/profile.hpp"
#include "core/sqlite_key_value_store.hpp"
#include "mail/backend_mail_provider.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/session_token.hpp"
#include "tests/backend/backend_fixture.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace parvel;
using namespace std::chrono_literals;

// Number of draft ids the worker rotates through, soak-draft-0 to soak-draft-4.
constexpr int kDraftCount = 5;

std::string draftId(int i) {
    return "soak-draft-" + std::to_string(i);
}

// Every character tells which save wrote the body, so a mix of two saves shows.
std::string bodyFor(std::uint64_t revision) {
    // The length varies with revision mod 997 and the letter with revision mod 26. For example,
    // revision 1000 gives 8195 'm' characters followed by "#1000".
    return std::string(8 * 1024 + revision % 997, static_cast<char>('a' + revision % 26)) + "#" +
           std::to_string(revision);
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed per line, so every promise printed before a kill reaches the driver. Buffered output
    // would die with the process.
    std::fflush(stdout);
}

// ---- worker

struct WorkerArgs {
    // main fills these fields by position from argv, so their order must match workerArgs in the
    // driver.
    std::string profile, backend, token, connection;
    bool drain = false;
    unsigned seed = 1;
};

int runWorker(const WorkerArgs& args) {
    // Logging is silenced so stdout carries only protocol lines.
    core::setLogSink([](core::LogLevel, std::string_view) {});
    core::GlibScheduler scheduler;
    core::HttpClient http(scheduler);
    core::MemoryKeyValueStore sessionStore;
    // The token goes into an in-memory store, from which the bearer interceptor reads it for
    // requests to the backend.
    session::SessionToken(sessionStore).write(args.token);
    session::installBearerInterceptor(http, sessionStore, args.backend);
    mail::BackendMailProvider provider(http, sessionStore, args.backend, scheduler);
    mail::MailboxState mailbox;
    mail::Account account;
    account.id = "acc-soak";
    account.email = "soak@werk.nl";
    account.providerType = mail::AccountProviderType::Gmail;
    account.providerConnectionId = args.connection;
    mailbox.accounts = {account};
    mailbox.activeAccountId = account.id;
    // The provider reads the mailbox state through this lambda; here it holds one Gmail account on
    // the driver's linked connection.
    provider.setMailboxStateSource([&] { return mailbox; });

    const auto profile = core::Profile::open(args.profile);
    core::SqliteKeyValueStore kv(profile);
    compose::DraftAttachmentStore attachments(profile);
    compose::DraftRepo drafts(&kv, &attachments);
    // The outbox lives in the profile folder, so pending sends outlast a kill.
    core::LocalDatabase outbox(profile, compose::kOutboxDatabase);
    compose::PendingSendQueue queue(
        scheduler, &outbox,
        [&](std::string, mail::OutgoingMessage m, mail::SendOptions o) {
            return provider.sendMail(std::move(m), {}, std::move(o));
        },
        [&](const compose::PendingSend& entry, compose::FallbackReason reason) {
            // A send that falls back is stored as a draft first and reported as "kept" only
            // afterwards.
            compose::keepPendingSendAsDraft(drafts, &attachments, entry, scheduler.now());
            say("kept " + entry.id + " " + compose::pendingSendNotice(entry, reason));
        });
    // Runs before any new work, reloading sends left by a killed worker; resent counts those
    // offered again.
    const auto restored = queue.restore();
    say("restored " + std::to_string(restored.resent));

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::mt19937 random(args.seed);
    std::map<int, std::uint64_t> revision;
    // Picks up each draft's revision from its stored subject, so new saves continue above what is
    // on disk and revisions keep rising across workers.
    for (int i = 0; i < kDraftCount; ++i)
        if (auto d = drafts.get(draftId(i)))
            revision[i] = std::stoull(d->subject);
    int sendNumber = 0;
    core::ScopedTimer tick;
    std::function<void()> step = [&] {
        // Drain mode adds no work; it only checks every 20 ms whether the queue is empty.
        if (args.drain) {
            if (queue.size() == 0)
                g_main_loop_quit(loop);
        } else if (random() % 3 != 0) {
            const int i = static_cast<int>(random() % kDraftCount);
            const auto rev = ++revision[i];
            compose::Draft d;
            d.id = draftId(i);
            d.accountId = account.id;
            d.subject = std::to_string(rev);
            d.bodyText = bodyFor(rev);
            d.lastSavedAt = core::toIsoString(scheduler.now());
            std::vector<mail::SerializedAttachment> files;
            // Even revisions carry an attachment and odd ones none, so saves alternate between
            // writing attachments and clearing them.
            if (rev % 2 == 0)
                files.push_back({"r.txt", "text/plain", "cmV2aXNpZQ=="});
            compose::saveDraft(drafts, &attachments, d, files);
            // Printed only after saveDraft has returned, which makes it a promise.
            say("draft " + d.id + " " + std::to_string(rev));
        } else {
            mail::OutgoingMessage m;
            m.to = {{"ontvanger@klant.nl", std::nullopt}};
            m.subject = "soak " + std::to_string(args.seed) + "-" + std::to_string(++sendNumber);
            m.bodyText = "Bericht " + m.subject;
            m.bodyHtml = "<p>" + m.bodyText + "</p>";
            mail::SendOptions o;
            o.serializedAttachments =
                std::vector<mail::SerializedAttachment>{{"a.txt", "text/plain", "aGk="}};
            // Mostly the undo delay's scale; some planned seconds ahead, which outlive the kill.
            const auto delay =
                core::Millis{random() % 10 < 7 ? random() % 300 : 1000 + random() % 3000};
            const auto id = queue.enqueue(m, delay, o, {}, account.id);
            // The driver later matches this id against the backend's idempotency keys.
            say("queued " + id);
        }
        // Reassigning tick replaces the finished timer with the next one.
        tick = scheduler.after(core::Millis{args.drain ? 20 : 3 + random() % 10}, step);
    };
    tick = scheduler.after(core::Millis{1}, step);
    // If draining never empties the queue, the loop ends after 60 s and the worker returns 3.
    core::ScopedTimer giveUp = scheduler.after(60s, [&] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return queue.size() == 0 ? 0 : 3;
}

// ---- driver

struct Promises {
    // Highest revision reported for each draft, since later workers re-report lower numbers too.
    std::map<std::string, std::uint64_t> draftRevision;
    std::set<std::string> queued;
    std::set<std::string> kept;
    int notices = 0;
    int saves = 0;
    int resent = 0; // sends that were on their way when killed, sent again with their key
};

// Reads until EOF and splits on newlines. A trailing line without a newline, such as one cut off
// by a kill, stays in pending unparsed; lines matching no pattern are ignored.
void readLines(int fd, Promises& promises, std::string& pending) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            char id[128];
            unsigned long long rev = 0;
            // The width 127 keeps the id, with its terminator, within the 128-byte buffer.
            if (std::sscanf(line.c_str(), "draft %127s %llu", id, &rev) == 2) {
                promises.draftRevision[id] =
                    std::max<std::uint64_t>(promises.draftRevision[id], rev);
                ++promises.saves;
            } else if (std::sscanf(line.c_str(), "restored %llu", &rev) == 1)
                promises.resent += static_cast<int>(rev);
            else if (std::sscanf(line.c_str(), "queued %127s", id) == 1)
                promises.queued.insert(id);
            else if (std::sscanf(line.c_str(), "kept %127s", id) == 1) {
                promises.kept.insert(id);
                ++promises.notices;
            }
        }
    }
}

// Re-runs this same binary through /proc/self/exe with stdout sent to a pipe. It returns the fork
// result, or -1 if the pipe fails; the child exits with 127 if exec fails.
int startWorker(const std::vector<std::string>& args, int& outFd) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end, so reading from outFd sees EOF once the child is gone.
    outFd = pipeFds[0];
    return pid;
}

int runDriver(int rounds, unsigned seed) {
    auto options = testing::testBackendOptions();
    // Raises the body cap to 16 MiB.
    options.maxBodyBytes = 16 * 1024 * 1024;
    testing::BackendServerThread server(options);
    testing::BackendApi api(server.baseUrl());
    const auto user = api.registerUser("soak@voorbeeld.nl");
    const auto connection = api.linkMailbox(user, "gmail", 1, "soak@werk.nl");
    char folderPattern[] = "/tmp/parvel-soak-XXXXXX";
    const std::string profile = ::mkdtemp(folderPattern);

    std::mt19937 random(seed);
    Promises promises;
    auto workerArgs = [&](bool drain, unsigned workerSeed) {
        // Position by position, this matches main's worker parsing: args[2] to args[5] are the
        // fields, args[6] is the seed and args[7] is an optional --drain.
        std::vector<std::string> a = {"parvel-outbox-kill-soak", "worker",   profile,
                                      server.baseUrl(),          user.token, connection,
                                      std::to_string(workerSeed)};
        if (drain)
            a.push_back("--drain");
        return a;
    };
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        int fd = -1;
        const pid_t pid =
            startWorker(workerArgs(false, seed * 1000 + static_cast<unsigned>(round)), fd);
        std::string pending;
        // A random moment: sometimes during start-up and restore, mostly while it works.
        ::usleep(static_cast<useconds_t>(5000 + random() % 400000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Read after the kill: the pipe still holds everything written before death, then reports
        // EOF.
        readLines(fd, promises, pending);
        ::close(fd);
    }
    int fd = -1;
    // A final worker that is not killed drains the queue. readLines returns only when it exits.
    const pid_t pid = startWorker(workerArgs(true, 0), fd);
    std::string pending;
    readLines(fd, promises, pending);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The verdict, from what is on disk and what the backend received.
    int lostDrafts = 0, corruptDrafts = 0;
    const auto profileDir = core::Profile::open(profile);
    core::SqliteKeyValueStore kv(profileDir);
    compose::DraftAttachmentStore attachments(profileDir);
    // No attachment store is given; attachments are checked separately below.
    compose::DraftRepo drafts(&kv, nullptr);
    for (const auto& [id, promised] : promises.draftRevision) {
        const auto d = drafts.get(id);
        // A missing draft, or one older than its highest reported revision, counts as lost.
        if (!d || std::stoull(d->subject) < promised) {
            ++lostDrafts;
            continue;
        }
        // The body must match the revision named in the same draft's subject.
        if (d->bodyText != bodyFor(std::stoull(d->subject)))
            ++corruptDrafts;
        try {
            // Attachments that fail to load count as corrupt.
            attachments.loadDraftAttachments(id);
        } catch (const std::exception&) {
            ++corruptDrafts;
        }
    }
    std::map<std::string, int> deliveries;
    // Counts the backend's sends per idempotency key, which the checks below compare with the
    // queued ids.
    for (const auto& s : api.control("GET", "/sent"))
        if (s["idempotencyKey"].is_string())
            ++deliveries[s["idempotencyKey"].get<std::string>()];
    int deliveredOnce = 0, keptAsDraft = 0, lostSends = 0, duplicated = 0, both = 0;
    for (const auto& id : promises.queued) {
        const int count = deliveries.contains(id) ? deliveries[id] : 0;
        const bool draft = drafts.get(id).has_value();
        // Each queued id lands in exactly one bucket, tested in this order, so a duplicated send
        // that was also kept counts only as duplicated.
        if (count > 1)
            ++duplicated;
        else if (count == 1 && draft)
            ++both;
        else if (count == 1)
            ++deliveredOnce;
        else if (draft)
            ++keptAsDraft;
        else
            ++lostSends;
    }
    // Exit code 0 from the drain worker means its queue was empty.
    const bool drained = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("rondes %d, %.1f s\n", rounds, seconds);
    std::printf("concepten: %d opslagen gemeld over %zu concepten, %d kwijt, %d beschadigd\n",
                promises.saves, promises.draftRevision.size(), lostDrafts, corruptDrafts);
    std::printf("verzendingen: %zu in de wachtrij, %d precies één keer bezorgd, %d als concept "
                "bewaard (%d meldingen), %d kwijt, %d dubbel, %d bezorgd én concept; %d onderweg "
                "onderbroken en opnieuw aangeboden\n",
                promises.queued.size(), deliveredOnce, keptAsDraft, promises.notices, lostSends,
                duplicated, both, promises.resent);
    std::printf("laatste run leegde de wachtrij: %s\n", drained ? "ja" : "nee");
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    // The run also fails if nothing was queued, because then nothing about sends was tested.
    const bool ok = lostDrafts == 0 && corruptDrafts == 0 && lostSends == 0 && duplicated == 0 &&
                    both == 0 && drained && !promises.queued.empty();
    std::printf("%s\n", ok ? "GOED" : "FOUT");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // "worker" in args[1] with at least seven arguments runs a worker; anything else runs the
    // driver.
    if (args.size() >= 7 && args[1] == "worker") {
        WorkerArgs w{args[2],
                     args[3],
                     args[4],
                     args[5],
                     args.size() > 7 && args[7] == "--drain",
                     static_cast<unsigned>(std::stoul(args[6]))};
        return runWorker(w);
    }
    int rounds = 100;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    // Flags are read in pairs, and a trailing flag without a value is ignored.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rounds")
            rounds = std::stoi(args[i + 1]);
        else if (args[i] == "--seed")
            seed = static_cast<unsigned>(std::stoul(args[i + 1]));
    }
    // The seed is printed first, so a failing run can be repeated with --seed.
    std::printf("seed %u\n", seed);
    return runDriver(rounds, seed);
}
