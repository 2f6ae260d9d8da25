#pragma once
// Short Dutch time phrases as typed for a reminder: "2d", "morgen", "vrijdag 14:00",
// "15 maart om 10:30", "15/4/2026 14u".

#include "core/time.hpp"
#include "reminders/local_time.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::reminders {

enum class TimePhraseRule { Shorthand, Keyword, WeekdayTime, AbsoluteOmTime, Absolute, Numeric };

// "shorthand", "keyword", "weekday+time", "absolute+om-time", "absolute", "numeric".
std::string_view timePhraseRuleName(TimePhraseRule rule);

struct TimePhrase {
    core::Instant date;
    int confidence = 0;
    TimePhraseRule rule = TimePhraseRule::Shorthand;
    bool needsConfirmation = false;
};

// Either a phrase or a Dutch error text to show as it stands.
struct TimePhraseResult {
    std::optional<TimePhrase> phrase;
    std::string error;

    bool ok() const { return phrase.has_value(); }
};

inline constexpr std::string_view kEmptyPhraseError = "Lege invoer";
inline constexpr std::string_view kUnparsedPhraseError =
    "Niet geparseerd \u2014 typ bijvoorbeeld \"2d\", \"morgen 9u\" of \"vrijdag 14:00\".";

// The moment a phrase names, in local wall-clock time, relative to `now`. Deterministic for a
// given phrase, reference moment and time zone; never throws.
TimePhraseResult parseTimePhrase(std::string_view phrase, core::Instant now = systemNow());

// The same for many phrases against one reference moment, reading the local clock once.
class TimePhraseParser {
public:
    explicit TimePhraseParser(core::Instant now);
    TimePhraseResult parse(std::string_view phrase) const;
    // Only the compact forms ("2d", "morgen 9u", "15 maart om 10:30", "15/4"), on an input that
    // is already trimmed and lower-cased; the everyday forms build on them.
    std::optional<TimePhrase> parseCompact(std::string_view input) const;

    core::Instant now() const { return now_; }
    const LocalDateTime& localNow() const { return localNow_; }

private:
    core::Instant now_;
    LocalDateTime localNow_;
};

} // namespace parvel::reminders
