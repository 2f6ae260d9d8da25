#pragma once
// The simulated first import of a newly linked mailbox: the total stays null while the
// "provider" is counted, then the done counter climbs to the total and the completion time is
// set. The mailbox fills as the counter climbs: mail the import has not reached is not listed
// yet, newest first, so a client polling during the import sees it grow. The chosen history
// (months) decides how much mail the mailbox gets; 0 brings none.

#include "backend/backend_options.hpp"
#include "backend/connection_store.hpp"
#include "backend/event_hub.hpp"
#include "backend/mail_store.hpp"
#include "core/scheduler.hpp"

#include <map>
#include <string>

namespace parvel::backend {

class ImportSimulator {
public:
    ImportSimulator(core::Scheduler& scheduler, ConnectionStore& connections, MailStore& mail,
                    EventHub& events, const BackendOptions& options);

    // Starts (or restarts) the import of this connection. With no import duration the whole
    // import happens before this returns.
    void start(const ConnectionRecord& record);
    void setDuration(core::Millis duration) { duration_ = duration; }
    bool running(const std::string& connectionId) const { return runs_.count(connectionId) > 0; }

    // Picks up imports that were still running when the server last stopped.
    void resumeUnfinished();

    // Fills the connection's mailbox with `threads` generated threads (nothing when it has mail),
    // listed at once or left for the import to reveal.
    void populate(const ConnectionRecord& record, int threads, core::Millis span,
                  Visibility listing = Visibility::Imported);

private:
    struct Run {
        std::int64_t userId = 0;
        long long total = 0;
        long long done = 0;
        core::ScopedTimer timer;
    };
    void finishCounting(const std::string& connectionId);
    void tick(const std::string& connectionId);
    void complete(const std::string& connectionId, std::int64_t userId);
    void announce(const std::string& connectionId, std::int64_t userId, const char* reason);
    core::Millis tickInterval() const;

    core::Scheduler& scheduler_;
    ConnectionStore& connections_;
    MailStore& mail_;
    EventHub& events_;
    const BackendOptions& options_;
    core::Millis duration_;
    std::map<std::string, Run> runs_;
};

} // namespace parvel::backend
