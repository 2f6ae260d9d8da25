#pragma once
// The parts of a text no writing rule may touch: e-mail and web addresses, domain and file
// names, numbers with separators, abbreviations with dots, quoted words, code, quoted reply
// lines, emoticons and mixed-case names ("iPhone"). Each is swapped for one private-use
// character before the rules run and swapped back afterwards, so a rule cannot reach inside
// one, and the dots they hold never end a sentence or call for a capital.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::assistant {

enum class ProtectedKind { Address, Code, Quote, Number, Abbreviation, Other, ForeignText };

class ProtectedText {
public:
    // Masks the protected spans of `text`.
    static ProtectedText protect(std::string_view text);

    // The text with each span replaced by its placeholder.
    std::string& masked() { return masked_; }
    const std::string& masked() const { return masked_; }

    struct Range {
        std::size_t begin;
        std::size_t end;
    };
    // Masks these ranges of the masked text as well (sentences in another language): sorted,
    // not overlapping, in one pass over the text.
    void protectRanges(const std::vector<Range>& ranges, ProtectedKind kind);

    // `text` with every placeholder put back.
    std::string restore(std::string_view text) const;

    // The kind of the placeholder that starts at `offset` of `text`, if one does.
    bool placeholderAt(std::string_view text, std::size_t offset, ProtectedKind* kind) const;

private:
    std::string placeholderFor(std::string original, ProtectedKind kind);

    std::string masked_;
    std::vector<std::string> originals_;
    std::vector<ProtectedKind> kinds_;
};

// Byte length of the placeholder starting at `offset` (4), or 0 when none starts there.
std::size_t placeholderLength(std::string_view text, std::size_t offset);

} // namespace parvel::assistant
