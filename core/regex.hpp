#pragma once
// Regular expressions over PCRE2 with the house conventions:
// - `\b`, `\w` and `\d` are ASCII-only (UTF mode without Unicode properties), while `\p{L}` and
//   case-insensitive matching still understand non-ASCII letters;
// - "." never matches a line break (CR, LF, and the Unicode line and paragraph separators);
// - case-sensitive unless CaseInsensitive is asked;
// - invalid UTF-8 in a subject never fails a match (binary input is searched as it is);
// - a match limit bounds the time a hostile subject can cost; hitting it counts as no match.
// Compile once (a static or a member) and reuse: construction is the expensive part.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;
typedef struct pcre2_real_match_data_8 pcre2_match_data_8;

namespace parvel::core {

enum class RegexFlag : unsigned {
    None = 0,
    CaseInsensitive = 1u << 0,
    Multiline = 1u << 1, // ^ and $ at line breaks
};
constexpr RegexFlag operator|(RegexFlag a, RegexFlag b) {
    return static_cast<RegexFlag>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasFlag(RegexFlag set, RegexFlag f) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(f)) != 0;
}

// One match: the whole match is group 0. Views point into the subject passed to the search.
class RegexMatch {
public:
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };

    RegexMatch(std::string_view subject, std::vector<Span> groups)
        : subject_(subject), groups_(std::move(groups)) {}

    std::size_t position(std::size_t group = 0) const { return groups_.at(group).begin; }
    std::size_t end(std::size_t group = 0) const { return groups_.at(group).end; }
    std::size_t length(std::size_t group = 0) const { return end(group) - position(group); }
    bool matched(std::size_t group) const {
        return group < groups_.size() && groups_[group].matched;
    }
    // The text of a group; empty when the group did not take part in the match.
    std::string_view str(std::size_t group = 0) const;
    std::string_view operator[](std::size_t group) const { return str(group); }
    std::size_t groupCount() const { return groups_.size(); }

private:
    std::string_view subject_;
    std::vector<Span> groups_;
};

class Regex {
public:
    // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexFlag flags = RegexFlag::None);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool test(std::string_view subject) const;
    // The first match at or after byte offset `start`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    // Every non-overlapping match, left to right; an empty match advances by one character.
    std::vector<RegexMatch> searchAll(std::string_view subject) const;
    // Replaces the first (or every) match with what `replacer` returns for it.
    std::string replace(std::string_view subject,
                        const std::function<std::string(const RegexMatch&)>& replacer,
                        bool all = true) const;
    // Replaces with a fixed text: "$1"… and "$&" are expanded, "$$" is a dollar sign.
    std::string replace(std::string_view subject, std::string_view replacement,
                        bool all = true) const;

    const std::string& pattern() const { return pattern_; }

private:
    int match(std::string_view subject, std::size_t start, pcre2_match_data_8* data) const;

    std::string pattern_;
    pcre2_code_8* code_ = nullptr;
    uint32_t groupPairs_ = 1; // the whole match and every capturing group
};

// floor(x + 0.5): the one rounding rule the interface uses.
double rounded(double x);

} // namespace parvel::core
