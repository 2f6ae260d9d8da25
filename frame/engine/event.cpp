/*
 * Reads an event's text fields by key, and parses one as a whole number, taking exact integers
 * first and rounding decimal text otherwise.
 */
#include "frame/engine/event.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace parvel::frame {

std::optional<std::string> Event::field(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> Event::number(const std::string& key) const {
    auto text = field(key);
    if (!text || text->empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec == std::errc() && ptr == end)
        return value;
    // Browsers report scroll offsets and sizes as fractions; round them to whole pixels.
    char* stop = nullptr;
    double d = std::strtod(text->c_str(), &stop);
    // The whole text must parse, be finite and stay within 9e15 in size; 12.5 gives 13 and -2.5
    // gives -2, as halves round up.
    if (stop != text->c_str() + text->size() || !std::isfinite(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t>(std::floor(d + 0.5));
}

} // namespace parvel::frame
