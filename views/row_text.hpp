#pragma once
// The small texts a thread row and the toolbar are made of: the Dutch relative time, the
// preview snippet, assignee initials and colour, and the result lines of a bulk run. Pure
// functions, so the rules can be checked against fixed clocks.

#include "core/time.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace parvel::views {

inline constexpr std::size_t kSnippetLength = 90;

// "nu", "14:05", "gist · 14:05", "ma · 14:05", "3 dec · 14:05" or "3 dec 24", in local time.
// Empty for a text that is not a time.
std::string relativeTime(std::string_view isoTime, core::Instant now);

// HTML entities a snippet commonly carries decoded, white space collapsed, at most 90
// characters (whole UTF-8 characters) with "…" after a cut.
std::string snippetText(std::string_view text);

// "?" for an empty name; one word: its first two characters; else the first characters of the
// first and last word; upper case.
std::string initialsOfName(std::string_view name);
// One of eight fixed colours, chosen by a hash over the address's UTF-16 code units.
std::string_view badgeColourOf(std::string_view address);

enum class BulkAction { Archive, Trash, Spam, SpamNewsletter };

struct BulkTally {
    int ok = 0;
    int failed = 0;
    int unsubscribed = 0;        // unsubscribeOk answers (spam and unsubscribe only)
    int unsubscribeAttempts = 0; // attempts that did not succeed
};

// "Archiveren", "Verwijderen", "Spam markeren", "Afmelden": shown with the progress.
std::string_view bulkLabel(BulkAction action);
std::string bulkResultText(BulkAction action, const BulkTally& tally);

// An account's short label: the lower-cased part of its address after "@", else its trimmed
// display name, else the part before "@", else "Account".
std::string accountShortLabel(std::string_view email, std::string_view displayName);

// "n thread" + "s" unless 1, and the like.
std::string countedWord(int count, std::string_view singular, std::string_view plural);

} // namespace parvel::views
