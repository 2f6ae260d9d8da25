#include "reminders/time_token.hpp"

#include "core/text_pattern.hpp"

#include <array>
#include <charconv>

namespace parvel::reminders {
namespace {

int toNumber(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value; // empty (the "9u" form) reads as 0
}

} // namespace

std::optional<TimeOfDay> readTimeToken(std::string_view token) {
    // Tried in order; the first that matches the whole token decides.
    static const std::array<core::Regex, 4> forms = {
        core::textPattern(R"(^(\d{1,2}):(\d{2})$)"),
        core::textPattern(R"(^(\d{1,2})\.(\d{2})$)"),
        core::textPattern(R"(^(\d{1,2})u(\d{0,2})?$)"),
        core::textPattern(R"(^(\d{1,2})$)"),
    };
    for (const auto& form : forms) {
        if (auto m = form.search(token))
            return TimeOfDay{toNumber(m->str(1)), toNumber(m->str(2))};
    }
    return std::nullopt;
}

} // namespace parvel::reminders
