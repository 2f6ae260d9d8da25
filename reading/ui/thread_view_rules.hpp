#pragma once
// The reading pane's small decisions, kept apart from drawing so each rule can be checked on its
// own: the header's subtitle, the snippet of a collapsed mail, the tracker banner's words, which
// mails are open, who counts as the user, and when a cancellation has nothing to show.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reading::ui {

inline constexpr std::size_t kCollapsedSnippetWords = 28;
inline constexpr std::size_t kCollapsedSnippetLength = 160;

// `&nbsp;` as a space, decimal and hexadecimal references, `&amp;`, `&lt;`, `&gt;`, `&quot;`;
// then runs of white space as one space, trimmed.
std::string decodedSnippet(std::string_view text);

// The snippet decoded, or the participants' names (addresses where a name is missing).
std::string headerSubtitle(const mail::Thread& thread);

// At most 28 words of the body text, cut to 157 characters and "…" past 160; a placeholder when
// the text is empty.
std::string collapsedSnippet(std::string_view bodyText);

// "1 tracker geblokkeerd — …", "3 trackers geblokkeerd — …".
std::string trackerBannerText(int count);
std::string trackerBannerTooltip(const std::vector<std::string>& domains);

// Whether the HTML body holds more than white space (only then it is shown as HTML).
bool hasHtmlBody(const mail::Mail& mail);

// "Fwd: " in front, unless the subject already starts with it.
std::string forwardSubject(std::string_view subject);

// Sent by the user: the sender is the settings address (trimmed, any case), or the demo owner
// while that address is empty.
bool sentByUser(const mail::Mail& mail, std::string_view accountEmail);
// The last mail not sent by the user; null when there is none.
const mail::Mail* latestIncoming(const std::vector<mail::Mail>& mails,
                                 std::string_view accountEmail);

// The row's relative time, " · week " and the ISO week of the mail's local date.
std::string mailTimeLabel(std::string_view receivedAt, core::Instant now);
// The ISO-8601 week number of a moment's local date.
int isoWeekOf(core::Instant moment);

// The sender's name, else the address.
std::string senderLabel(const mail::Participant& from);
// "Name <address>", or the address alone.
std::string contactLabel(const mail::Participant& contact);

// The organiser's own words in a cancellation: nothing when fewer than 12 characters remain or
// no sentence of 12 to 220 characters survives.
std::optional<std::string> cancellationMessage(const mail::Mail& mail);
// A cancelled meeting without personal message shows no body.
bool hidesBody(const mail::Mail& mail);

// Which mails of a thread are open, by position in chronological order. At least one stays
// open while the thread has mails.
class ExpandedMails {
public:
    // A new list of mails: only the latest is open.
    void reset(std::size_t mailCount);
    void expand(std::size_t position);
    // Collapsing the last open mail opens the latest one again.
    void collapse(std::size_t position);
    void toggle(std::size_t position);
    bool isOpen(std::size_t position) const { return open_.count(position) != 0; }
    std::size_t openCount() const { return open_.size(); }
    std::size_t mailCount() const { return count_; }
    // The first (or last) collapsed position, to open by key.
    std::optional<std::size_t> firstCollapsed() const;
    std::optional<std::size_t> lastCollapsed() const;

private:
    std::size_t count_ = 0;
    std::set<std::size_t> open_;
};

} // namespace parvel::reading::ui
