#include "core/text.hpp"

#include <cstdint>
#include <cstring>

namespace parvel::core {
namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t loadWord(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// A-Z to a-z in all eight bytes of a word at once; bytes with the high bit set are left alone.
std::uint64_t lowerAsciiWord(std::uint64_t word) {
    const std::uint64_t low7 = word & ~kHighBits;
    const std::uint64_t atLeastA = low7 + (0x80 - 'A') * kEveryByte;
    const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kEveryByte;
    const std::uint64_t upper = (atLeastA ^ aboveZ) & ~word & kHighBits;
    return word | (upper >> 2); // 0x80 >> 2 is the 0x20 between cases
}

} // namespace

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kAsciiBlanks) - first + 1);
}

std::string_view trimmedEnd(std::string_view text) {
    const auto last = text.find_last_not_of(kAsciiBlanks);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// Eight bytes at a time: mail bodies run to hundreds of kilobytes and are lowered on every check.
void lowerAsciiInPlace(std::string& text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t word = lowerAsciiWord(loadWord(text.data() + at));
        std::memcpy(text.data() + at, &word, sizeof word);
    }
    for (; at < text.size(); ++at)
        text[at] = lowerAscii(text[at]);
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    lowerAsciiInPlace(out);
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string describeException(std::exception_ptr error) {
    if (!error)
        return "onbekende fout";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "onbekende fout";
    }
}

} // namespace parvel::core
