/*
 * Recipient parsing and address checks feed reply targeting, reply-all lists, subject prefixes,
 * signature placement, the history block for new recipients, and the toasts shown when a send is
 * delayed, scheduled or fails. looksLikeAddress is the one address test: parseRecipients,
 * replyTarget, replyAllRecipients and the private candidate check all go through it. The
 * Participant that replyTarget returns is what replyAllRecipients falls back to when no sender, To
 * or Cc address survives. appendExtraCc runs on its result afterwards. withEarlierMessages builds
 * the history from earlierEntry blocks, and outlookForwardBody keeps only the user's own words
 * above a forward marker.
 */
#include "compose/composer_rules.hpp"

#include "compose/draft.hpp"
#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "mail/own_mail.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace parvel::compose {
namespace {

// The history block holds at most twelve mails, and each body is cut to its first 8000 characters.
constexpr std::size_t kEarlierMessagesMax = 12;
constexpr std::size_t kEarlierMessageChars = 8000;
// The reply-all warning starts at five recipients; four or fewer never warn.
constexpr std::size_t kReplyAllWarnAbove = 4;
// A planned send must be more than one second away and at most seven days (604800000 ms) away.
constexpr core::Millis kSendLaterMinimum{1000};
constexpr core::Millis kSendLaterMaximum{7LL * 24 * 3600 * 1000};

bool isSeparator(char c) {
    return c == ',' || c == ';' || core::isAsciiBlank(c);
}

std::string lowerTrimmed(std::string_view text) {
    return core::lowerAscii(core::trimmed(text));
}

bool sameAddress(std::string_view a, std::string_view b) {
    return core::equalsIgnoringAsciiCase(core::trimmed(a), core::trimmed(b));
}

// A blank user address matches nobody, so when the user's address is unknown no participant is
// dropped as being the user.
bool isUser(std::string_view address, std::string_view userAddress) {
    return !core::isBlank(userAddress) && sameAddress(address, userAddress);
}

bool isCandidate(const mail::Participant& p, std::string_view userAddress) {
    return looksLikeAddress(core::trimmed(p.email)) && !isUser(p.email, userAddress);
}

// Falls back to the bare email when the name is missing or blank.
std::string displayName(const mail::Participant& p) {
    // A string, not a view: a view would point into the temporary value_or gives.
    const std::string name(core::trimmedText(p.name.value_or("")));
    return name.empty() ? p.email : name;
}

// White space runs as one space, lower case: how signatures are compared with the body.
std::string foldedForContainment(std::string_view text) {
    std::string out;
    // The flag adds one space only before the next visible character, so leading and trailing
    // blanks vanish: "  Groet,\n  Bas " folds to "groet, bas".
    bool inBlank = false;
    for (char c : core::lowerCasedText(text)) {
        if (core::isAsciiBlank(c)) {
            inBlank = true;
            continue;
        }
        if (inBlank && !out.empty())
            out += ' ';
        inBlank = false;
        out += c;
    }
    return out;
}

std::string withoutTrailingBlanks(std::string_view text) {
    return std::string(core::trimmedEnd(text));
}

std::string senderLine(const mail::Participant& from) {
    const std::string name(core::trimmedText(from.name.value_or("")));
    return name.empty() ? from.email : name + " <" + from.email + ">";
}

// Both locales open the entry with kForwardMarkerNl; only the From/Date/Subject labels change with
// the locale.
std::string earlierEntry(const mail::Mail& m, MailLocale locale) {
    const bool english = locale == MailLocale::English;
    std::string text(core::trimmedText(m.bodyText));
    // Trims the body, then cuts it at the offset advanceCharacters gives for 8000 characters,
    // which keeps each quoted mail bounded.
    text.resize(core::advanceCharacters(text, 0, kEarlierMessageChars));
    std::string entry(kForwardMarkerNl);
    entry += std::string("\n") + (english ? "From" : "Van") + ": " + senderLine(m.from);
    entry += std::string("\n") + (english ? "Date" : "Datum") + ": " +
             longLocalDateTime(m.receivedAt, locale);
    entry += std::string("\n") + (english ? "Subject" : "Onderwerp") + ": " + m.subject;
    entry += "\n\n" + text;
    return entry;
}

} // namespace

// Requires an "@" that is not the first character and no ASCII blank anywhere before scanning for
// the dot.
bool looksLikeAddress(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    if (std::any_of(text.begin(), text.end(), [](char c) { return core::isAsciiBlank(c); }))
        return false;
    // \S+@\S+\.\S+ : some dot after at least one character past an "@", with text after it.
    for (auto a = text.find('@'); a != std::string_view::npos; a = text.find('@', a + 1)) {
        if (a == 0)
            continue;
        const auto dot = text.find('.', a + 2);
        if (dot != std::string_view::npos && dot + 1 < text.size())
            return true;
    }
    return false;
}

std::vector<mail::Participant> parseRecipients(std::string_view text) {
    std::vector<mail::Participant> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        const auto start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        const auto piece = lowerTrimmed(text.substr(start, i - start));
        if (piece.empty() || !looksLikeAddress(piece))
            continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.email == piece; }))
            out.push_back({piece, std::nullopt});
    }
    return out;
}

// Works in three stages. The base mail's sender comes first. Next is the sender with the latest
// receivedAt, where the strict comparison keeps the earlier mail on a tie. Last is the first To or
// Cc candidate in thread order, with To before Cc within each mail.
std::optional<mail::Participant> replyTarget(const std::vector<mail::Mail>& threadMails,
                                             const mail::Mail* base, std::string_view userAddress) {
    if (base && isCandidate(base->from, userAddress))
        return base->from;
    const mail::Mail* newest = nullptr;
    for (const auto& m : threadMails)
        if (isCandidate(m.from, userAddress) && (!newest || m.receivedAt > newest->receivedAt))
            newest = &m;
    if (newest)
        return newest->from;
    for (const auto& m : threadMails) {
        for (const auto* list : {&m.to, &m.cc})
            for (const auto& p : *list)
                if (isCandidate(p, userAddress))
                    return p;
    }
    return std::nullopt;
}

ReplyAllRecipients replyAllRecipients(const mail::Mail& base, std::string_view userAddress,
                                      const std::optional<mail::Participant>& target) {
    ReplyAllRecipients out;
    std::vector<std::string> taken;
    // `taken` holds lower-cased addresses across both lists, so an address in the sender, To and
    // Cc lands only once, in the first list that takes it. Kept entries carry the trimmed address
    // and a trimmed name, or no name when it is blank.
    auto take = [&](const mail::Participant& p, std::vector<mail::Participant>& into) {
        const std::string address(core::trimmed(p.email));
        if (!looksLikeAddress(address) || isUser(address, userAddress))
            return;
        const auto key = core::lowerAscii(address);
        if (std::find(taken.begin(), taken.end(), key) != taken.end())
            return;
        taken.push_back(key);
        mail::Participant kept{address, std::nullopt};
        if (std::string name(core::trimmedText(p.name.value_or(""))); !name.empty())
            kept.name = std::move(name);
        into.push_back(std::move(kept));
    };
    take(base.from, out.to);
    for (const auto& p : base.to)
        take(p, out.to);
    for (const auto& p : base.cc)
        take(p, out.cc);
    // When nobody is left in To but Cc has people, the first Cc moves to To so the reply has a
    // main recipient.
    if (out.to.empty() && !out.cc.empty()) {
        out.to.push_back(out.cc.front());
        out.cc.erase(out.cc.begin());
    }
    // The target is the last resort and is added as given, without the checks `take` applies.
    if (out.to.empty() && target)
        out.to.push_back(*target);
    return out;
}

// Names the first To participant, or the first Cc when To is empty; with four recipients this
// gives "Bas en 3 anderen", and with none an empty string.
std::string replyAllLabel(const ReplyAllRecipients& r) {
    if (r.count() == 0)
        return {};
    const auto& first = r.to.empty() ? r.cc.front() : r.to.front();
    std::string label = displayName(first);
    if (r.count() == 1)
        return label;
    const auto others = r.count() - 1;
    return label + " en " + std::to_string(others) + (others == 1 ? " ander" : " anderen");
}

std::string replyAllTooltip(const ReplyAllRecipients& r) {
    std::string out;
    for (const auto* list : {&r.to, &r.cc})
        for (const auto& p : *list) {
            if (!out.empty())
                out += "; ";
            out += p.name.value_or("") + " <" + p.email + ">";
        }
    return out;
}

// parseRecipients has already removed repeats within the extra text; this compares against the
// existing lists case-insensitively and does not filter out the user.
void appendExtraCc(ReplyAllRecipients& recipients, std::string_view extraCcText) {
    for (auto& p : parseRecipients(extraCcText)) {
        auto present = [&](const std::vector<mail::Participant>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const auto& q) { return sameAddress(q.email, p.email); });
        };
        if (!present(recipients.to) && !present(recipients.cc))
            recipients.cc.push_back(std::move(p));
    }
}

// The "Re:" test is case-sensitive, so "RE: x" becomes "Re: RE: x"; a non-blank chosen subject is
// returned untrimmed.
std::string replySubject(std::string_view chosen, std::string_view original) {
    if (!core::isBlank(chosen))
        return std::string(chosen);
    if (original.starts_with("Re:"))
        return std::string(original);
    return "Re: " + std::string(original);
}

std::string forwardPrefixed(std::string_view subject) {
    if (subject.starts_with("Fwd:"))
        return std::string(subject);
    return "Fwd: " + std::string(subject);
}

std::string subjectToSend(std::string_view subject) {
    const auto trimmedSubject = core::trimmedText(subject);
    return trimmedSubject.empty() ? std::string(kNoSubject) : std::string(trimmedSubject);
}

// An empty or blank signature folds to nothing and counts as absent.
bool containsSignature(std::string_view body, std::string_view signature) {
    const auto folded = foldedForContainment(signature);
    return !folded.empty() && foldedForContainment(body).find(folded) != std::string::npos;
}

// A blank body opens as empty. Forwards and signature-on-send-only keep the body unchanged.
// Otherwise the signature follows one blank line: "Hoi\n\n" with "Bas" gives "Hoi\n\nBas".
std::string initialBody(std::string_view body, std::string_view signatureText, bool forward,
                        bool signatureOnSendOnly) {
    if (core::trimmedText(body).empty())
        return {};
    if (forward || signatureOnSendOnly)
        return std::string(body);
    if (core::trimmedText(signatureText).empty() || containsSignature(body, signatureText))
        return std::string(body);
    return withoutTrailingBlanks(body) + "\n\n" + std::string(signatureText);
}

EarlierMessages withEarlierMessages(const EarlierMessagesInput& in) {
    EarlierMessages out{std::string(in.body), false};
    if (in.forward || !in.threadMails || in.threadMails->empty())
        return out;
    // Every sender, To and Cc address of the thread, lower-cased and trimmed, forms the set a
    // recipient is checked against.
    std::vector<std::string> known;
    for (const auto& m : *in.threadMails) {
        known.push_back(lowerTrimmed(m.from.email));
        for (const auto* list : {&m.to, &m.cc})
            for (const auto& p : *list)
                known.push_back(lowerTrimmed(p.email));
    }
    const bool someoneNew = std::any_of(in.recipients.begin(), in.recipients.end(), [&](auto& p) {
        const auto address = lowerTrimmed(p.email);
        return !isUser(address, in.userAddress) &&
               std::find(known.begin(), known.end(), address) == known.end();
    });
    if (!someoneNew)
        return out;
    // The flag is set whenever someone is new, even when the check just below then leaves the body
    // unchanged.
    out.replaceReplyQuote = in.outlook;
    // An existing heading means the history is already in the body, so it is not added twice.
    if (in.body.find(kEarlierMessagesHeading) != std::string_view::npos)
        return out;

    std::vector<const mail::Mail*> mails;
    for (const auto& m : *in.threadMails)
        mails.push_back(&m);
    // Oldest first, with ties kept in thread order, so the anchor cut below removes only later
    // mails.
    std::stable_sort(mails.begin(), mails.end(),
                     [](auto* a, auto* b) { return a->receivedAt < b->receivedAt; });
    // Drops every mail after the anchor, so the history ends at the mail being answered; an
    // unknown anchor id keeps all of them. For example, 15 mails with the anchor tenth leave 10.
    if (in.anchorMailId) {
        const auto anchor = std::find_if(mails.begin(), mails.end(),
                                         [&](auto* m) { return m->id == *in.anchorMailId; });
        if (anchor != mails.end())
            mails.erase(anchor + 1, mails.end());
    }
    // Keeps the newest twelve by dropping from the front.
    if (mails.size() > kEarlierMessagesMax)
        mails.erase(mails.begin(), mails.end() - kEarlierMessagesMax);
    std::string block(kEarlierMessagesHeading);
    block += "\n\n";
    // Walks backwards, so the newest mail comes first in the block.
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
        if (it != mails.rbegin())
            block += "\n\n";
        block += earlierEntry(**it, in.locale);
    }
    const auto typed = withoutTrailingBlanks(in.body);
    out.body = typed.empty() ? block : typed + "\n\n" + block;
    return out;
}

std::string outlookForwardBody(std::string_view body, std::string_view signatureText) {
    // std::min of two find results picks the earlier marker; when neither is present the cut is
    // npos and substr keeps the whole body.
    auto cut = std::min(body.find(kForwardMarkerNl), body.find(kForwardMarkerEn));
    std::string own = withoutTrailingBlanks(body.substr(0, cut));
    const auto signature = std::string(core::trimmed(signatureText));
    // The comparisons below are exact and case-sensitive against the trimmed signature. A body
    // that is only the signature gives nothing, and a signature at either end is removed together
    // with the blanks next to it.
    if (signature.empty())
        return own;
    if (own == signature)
        return {};
    if (own.ends_with(signature))
        return withoutTrailingBlanks(
            std::string_view(own).substr(0, own.size() - signature.size()));
    if (own.starts_with(signature))
        return std::string(core::trimmed(std::string_view(own).substr(signature.size())));
    return own;
}

std::optional<std::string> replyAllWarning(bool warnOnReplyAll, std::size_t toCount,
                                           std::size_t ccCount) {
    const auto total = toCount + ccCount;
    if (!warnOnReplyAll || total <= kReplyAllWarnAbove)
        return std::nullopt;
    return "Je verstuurt naar " + std::to_string(total) + " ontvangers (" +
           std::to_string(toCount) + " aan + " + std::to_string(ccCount) +
           " cc).\n\nWeet je zeker dat je naar iedereen wilt antwoorden?";
}

std::string sendFailureReason(std::string_view error) {
    if (error.empty())
        return "Verzenden mislukt";
    // Rate-limit errors, recognised by these three markers, are shown unchanged.
    if (error.find("Microsoft beperkt") != std::string_view::npos ||
        error.find("ApplicationThrottled") != std::string_view::npos ||
        error.find("(429)") != std::string_view::npos)
        return std::string(error);
    // Texts that signal a dropped connection become one fixed message that says the draft was
    // kept.
    if (error == "Failed to fetch" || error.find("NetworkError") != std::string_view::npos ||
        error.find("Load failed") != std::string_view::npos)
        return "Verbinding verbroken (vaak bij grote bijlagen) — concept bewaard";
    // Any other error is shown after the prefix, cut to its first 200 characters.
    return "Verzenden mislukt: " +
           std::string(error.substr(0, core::advanceCharacters(error, 0, 200)));
}

std::string sendFailureToast(std::string_view error) {
    return sendFailureReason(error) + " Concept staat in Concepten — niets verloren.";
}

std::string undoDelayToast(core::Millis undoDelay) {
    // Whole seconds, truncated: 5500 ms reads "5s".
    return "Mail wordt verzonden over " + std::to_string(undoDelay.count() / 1000) + "s…";
}

// Rounds to the nearest second before clamping to 0 to 30 s: 2499 gives 2000 ms, 45000 gives 30000
// ms, and -700 rounds to -1 and becomes 0.
core::Millis clampUndoDelay(std::int64_t storedMs) {
    const auto seconds = std::llround(static_cast<double>(storedMs) / 1000.0);
    return core::Millis{std::clamp<long long>(seconds, 0, 30) * 1000};
}

SendLater checkSendLater(std::string_view localDateTime, core::Instant now) {
    const auto text = core::trimmed(localDateTime);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // sscanf needs all five numbers; text after the minutes is ignored, and seconds are always
    // zero.
    if (text.empty() || std::sscanf(std::string(text).c_str(), "%d-%d-%dT%d:%d", &year, &month,
                                    &day, &hour, &minute) != 5)
        return {};
    // Interprets the fields in the local time zone; glib gives null for an invalid date such as
    // month 13, which reads as unset.
    GDateTime* local = g_date_time_new_local(year, month, day, hour, minute, 0);
    if (!local)
        return {};
    const auto at = core::instantFromEpochMillis(g_date_time_to_unix(local) * 1000);
    g_date_time_unref(local);
    const auto delay = std::chrono::duration_cast<core::Millis>(at - now);
    // Past times and times within one second count as unset: 20:00 entered at 19:59:59.5 is a 500
    // ms delay, so it is Unset.
    if (delay <= kSendLaterMinimum)
        return {};
    // Too far still carries the delay and instant, so the caller can show what was refused.
    if (delay > kSendLaterMaximum)
        return {SendLaterCheck::TooFar, delay, at};
    return {SendLaterCheck::Planned, delay, at};
}

std::string sendLaterToast(core::Instant at, bool inline_) {
    static constexpr std::array<const char*, 7> days = {"ma", "di", "wo", "do", "vr", "za", "zo"};
    static constexpr std::array<const char*, 12> months = {
        "jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};
    // Seconds are truncated from the millisecond instant before conversion to local time.
    GDateTime* local = g_date_time_new_from_unix_local(core::epochMillis(at) / 1000);
    char when[64];
    // glib numbers weekdays 1 (Monday) to 7 and months 1 to 12, hence the minus one into tables
    // that start at "ma" and "jan".
    std::snprintf(when, sizeof when, "%s %d %s %02d:%02d",
                  days[static_cast<std::size_t>(g_date_time_get_day_of_week(local) - 1)],
                  g_date_time_get_day_of_month(local),
                  months[static_cast<std::size_t>(g_date_time_get_month(local) - 1)],
                  g_date_time_get_hour(local), g_date_time_get_minute(local));
    g_date_time_unref(local);
    return std::string("Wordt verzonden rond ") + when +
           (inline_ ? " — tik op Ongedaan om af te breken." : " — Ongedaan om te annuleren.");
}

} // namespace parvel::compose
