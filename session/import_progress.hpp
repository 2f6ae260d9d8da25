#pragma once
// What one polling round of a mailbox's first import shows: the phase text, the progress, the
// stats line, and whether the mail part is done. Pure, so every rule is tested by table.

#include "core/time.hpp"
#include "session/records.hpp"

#include <optional>
#include <string>

namespace parvel::session {

// The backend's count may stop growing for good (a provider quota); after this long without
// growth the import is left to finish in the background.
inline constexpr core::Millis kImportStallLimit{4 * 60 * 1000};

enum class MailPart { Running, Complete };

struct ImportRound {
    std::string phase;
    int progress = 0;
    std::optional<std::string> stats;
    MailPart mail = MailPart::Running;

    bool operator==(const ImportRound&) const = default;
};

// What the rounds remember between them.
struct ImportWatch {
    core::Instant start;
    long long lastDone = 0;
    core::Instant lastGrowth;

    explicit ImportWatch(core::Instant started) : start(started), lastGrowth(started) {}
};

// "Gmail" or "Outlook".
const char* providerLabel(MailProviderKind provider);

// One round at `now` for `connection` (null: the backend does not list it yet, which reads as
// nothing done and the total unknown). Updates `watch`.
ImportRound importRound(ImportWatch& watch, const Connection* connection, MailProviderKind provider,
                        core::Instant now);

} // namespace parvel::session
