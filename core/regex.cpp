// Wraps PCRE2 for UTF-8 patterns that are compiled once and JIT-compiled when possible. Every
// search shares one match context, which caps backtracking, and each thread reuses one set of
// match results unless a pattern has more than 32 groups. search() copies the group offsets into a
// RegexMatch that refers back to the subject, so that match must not outlive the subject's
// storage. searchAll builds on search, and both replace overloads build on search or searchAll.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include "core/log.hpp"

#include <pcre2.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace parvel::core {
namespace {

// Generous for real mail, small enough that catastrophic backtracking ends in milliseconds.
constexpr uint32_t kMatchLimit = 2'000'000;
// The depth limit caps how deep backtracking may go, bounding memory in the same way that
// kMatchLimit bounds time.
constexpr uint32_t kDepthLimit = 100'000;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// The context is created once on first use and then shared by every pattern and thread; it carries
// only the two limits.
pcre2_match_context* sharedMatchContext() {
    static std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(
            pcre2_match_context_create(nullptr));
        pcre2_set_match_limit(c.get(), kMatchLimit);
        pcre2_set_depth_limit(c.get(), kDepthLimit);
        return c;
    }();
    return context.get();
}

// Searches run one after another on a thread and never inside each other, so one set of match
// results per thread serves every pattern: allocating it per search cost more than many of the
// short searches themselves. Patterns with more groups get their own.
constexpr uint32_t kSharedGroupPairs = 32;

pcre2_match_data* sharedMatchData() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(kSharedGroupPairs, nullptr));
    return data.get();
}

// The character length is read from the UTF-8 lead byte: 0xF0 and above gives 4, 0xE0 gives 3,
// 0xC0 gives 2, and anything else, including a stray continuation byte, gives 1.
std::size_t utf8CharLength(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    std::size_t n = 1;
    if (c >= 0xF0)
        n = 4;
    else if (c >= 0xE0)
        n = 3;
    else if (c >= 0xC0)
        n = 2;
    // The result is clamped to the bytes that remain, so a truncated sequence at the end, such as
    // a 0xE0 lead with one byte after it, gives 2 and never runs past the end.
    return std::min(n, s.size() - at);
}

} // namespace

std::string_view RegexMatch::str(std::size_t group) const {
    if (!matched(group))
        return {};
    return subject_.substr(groups_[group].begin, groups_[group].end - groups_[group].begin);
}

Regex::Regex(std::string_view pattern, RegexFlag flags) : pattern_(pattern) {
    // PCRE2_MATCH_INVALID_UTF lets subjects with malformed UTF-8 be searched: invalid bytes simply
    // never match, instead of the whole search failing.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (hasFlag(flags, RegexFlag::CaseInsensitive))
        options |= PCRE2_CASELESS;
    if (hasFlag(flags, RegexFlag::Multiline))
        options |= PCRE2_MULTILINE;
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    // Line breaks are CR, LF, CRLF and the Unicode separators, so "." never crosses a line.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANY);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &errorCode, &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (!code_) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        throw std::invalid_argument("ongeldige reguliere expressie '" + pattern_ + "' op positie " +
                                    std::to_string(errorOffset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); // falls back to the interpreter if unavailable
    uint32_t captures = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
    // Group 0 is the whole match, so a pattern with 2 capture groups needs 3 offset pairs.
    groupPairs_ = captures + 1;
}

Regex::~Regex() {
    if (code_)
        pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), code_(std::exchange(other.code_, nullptr)),
      groupPairs_(other.groupPairs_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        if (code_)
            pcre2_code_free(code_);
        pattern_ = std::move(other.pattern_);
        // Exchanging in null leaves the moved-from object with nothing to free in its destructor.
        code_ = std::exchange(other.code_, nullptr);
        groupPairs_ = other.groupPairs_;
    }
    return *this;
}

namespace {

// pcre2_match's verdict: true on a match, false on none and on a failure (logged).
bool matched(int rc, const std::string& pattern) {
    // Any negative code is treated as no match. Only the two limit errors are logged, so an
    // ordinary miss stays silent; the logged pattern is cut to 80 characters.
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT)
        logWarn("reguliere expressie gaf op na de zoeklimiet: " + pattern.substr(0, 80));
    return false;
}

} // namespace

int Regex::match(std::string_view subject, std::size_t start, pcre2_match_data_8* data) const {
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       0, data, sharedMatchContext());
}

bool Regex::test(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> own;
    pcre2_match_data* data = sharedMatchData();
    // Match data shared by every pattern holds only 32 pairs, so a pattern with more groups gets
    // its own, created to fit it and freed on return.
    if (groupPairs_ > kSharedGroupPairs) {
        own.reset(pcre2_match_data_create_from_pattern(code_, nullptr));
        data = own.get();
    }
    return matched(match(subject, 0, data), pattern_);
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
    // A start equal to the size is still searched, so a pattern that can match an empty string can
    // match at the very end.
    if (start > subject.size())
        return std::nullopt;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> own;
    pcre2_match_data* data = sharedMatchData();
    if (groupPairs_ > kSharedGroupPairs) {
        own.reset(pcre2_match_data_create_from_pattern(code_, nullptr));
        data = own.get();
    }
    if (!matched(match(subject, start, data), pattern_))
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<RegexMatch::Span> groups(groupPairs_);
    for (uint32_t i = 0; i < groupPairs_; ++i) {
        // Groups that did not take part in the match keep their default-constructed span.
        if (ovector[2 * i] == PCRE2_UNSET)
            continue;
        groups[i] = {ovector[2 * i], ovector[2 * i + 1], true};
    }
    return RegexMatch{subject, std::move(groups)};
}

std::vector<RegexMatch> Regex::searchAll(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    std::size_t at = 0;
    while (at <= subject.size()) {
        auto m = search(subject, at);
        if (!m)
            break;
        const std::size_t end = m->end();
        const bool empty = m->length() == 0;
        matches.push_back(std::move(*m));
        // After an empty match the search moves on by one whole character, so a pattern such as
        // "x*" cannot loop forever. At the end of the subject it moves one past the end, which
        // ends the loop.
        at = empty ? end + (end < subject.size() ? utf8CharLength(subject, end) : 1) : end;
    }
    return matches;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const RegexMatch&)>& replacer,
                           bool all) const {
    std::string out;
    std::size_t copied = 0;
    // With all false, only the first match is replaced.
    const auto matches = all ? searchAll(subject) : [&] {
        std::vector<RegexMatch> one;
        if (auto m = search(subject))
            one.push_back(std::move(*m));
        return one;
    }();
    for (const auto& m : matches) {
        // Matches come in order and do not overlap, so copied never passes a match's position.
        out.append(subject.substr(copied, m.position() - copied));
        out += replacer(m);
        copied = m.end();
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement, bool all) const {
    return replace(
        subject,
        [replacement](const RegexMatch& m) {
            std::string text;
            for (std::size_t i = 0; i < replacement.size(); ++i) {
                const char c = replacement[i];
                // A lone '$' at the end of the replacement is kept as a literal.
                if (c != '$' || i + 1 == replacement.size()) {
                    text.push_back(c);
                    continue;
                }
                const char next = replacement[i + 1];
                if (next == '$') {
                    text.push_back('$');
                    ++i;
                } else if (next == '&') {
                    text.append(m.str(0));
                    ++i;
                } else if (next >= '0' && next <= '9') {
                    // Only one digit is read, so "$12" means group 1 followed by "2". A group that
                    // is missing or unmatched inserts nothing.
                    text.append(m.str(static_cast<std::size_t>(next - '0')));
                    ++i;
                } else {
                    // Any other character after '$' leaves the '$' in place, and that character is
                    // copied on the next pass.
                    text.push_back(c);
                }
            }
            return text;
        },
        all);
}

// Halves round upward: 2.5 gives 3, and -2.5 gives -2.
double rounded(double x) {
    return std::floor(x + 0.5);
}

} // namespace parvel::core
