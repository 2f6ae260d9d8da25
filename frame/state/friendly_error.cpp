/*
 * Turns a failed action's exception into the text to show. A core::UserFacingError shows its own
 * message, except that throttling reports are replaced by a standard sentence. Throttling is
 * recognised by a prefix with seconds, by fixed phrases or by a 429 status. Any other failure
 * shows the caller's fallback. leadingSeconds and throttlingOf classify the message,
 * throttlingText words it, and friendlyErrorMessage ties them together.
 */
#include "frame/state/friendly_error.hpp"

#include "core/regex.hpp"
#include "core/user_facing_error.hpp"

#include <charconv>

namespace parvel::frame {
namespace {

constexpr std::string_view kThrottledPrefix = "OUTLOOK_THROTTLED:";

// Reads the number between the prefix and the next colon, so "OUTLOOK_THROTTLED:12:…" gives 12. It
// gives nothing for a missing number, a number with no colon after it, or a value outside long's
// range.
std::optional<long> leadingSeconds(std::string_view message) {
    if (!message.starts_with(kThrottledPrefix))
        return std::nullopt;
    const std::string_view rest = message.substr(kThrottledPrefix.size());
    long seconds = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    if (error != std::errc{} || end == rest.data() || end == rest.data() + rest.size() ||
        *end != ':')
        return std::nullopt;
    return seconds;
}

} // namespace

std::optional<Throttling> throttlingOf(std::string_view message) {
    // A prefixed message without a valid number falls through to the phrase and status checks
    // below and yields a throttling without seconds, or none.
    if (auto seconds = leadingSeconds(message))
        return Throttling{seconds};
    // "\(429\)" rather than "\b\(429\)": a word boundary before "(" never matches after a blank,
    // so "… failed (429)" would not count.
    static const core::Regex statusInParentheses(R"(\(429\))");
    static const core::Regex statusThenThrottled(R"(\b429\b.*throttled)",
                                                 core::RegexFlag::CaseInsensitive);
    if (message.find("ApplicationThrottled") != std::string_view::npos ||
        message.find("Application is over its Request limit") != std::string_view::npos ||
        statusInParentheses.test(message) || statusThenThrottled.test(message))
        return Throttling{};
    return std::nullopt;
}

std::string throttlingText(const Throttling& throttling) {
    if (throttling.retryAfterSeconds)
        return "Outlook is even druk — probeer het over " +
               std::to_string(*throttling.retryAfterSeconds) + "s opnieuw.";
    return "Outlook is even druk — probeer het zo meteen opnieuw.";
}

std::string friendlyErrorMessage(std::exception_ptr error, std::string_view fallback) {
    try {
        // A null error skips the rethrow and ends at the fallback.
        if (error)
            std::rethrow_exception(error);
    } catch (const core::UserFacingError& e) {
        const std::string_view message = e.what();
        // An empty user-facing message also ends at the fallback, as does any exception of another
        // type.
        if (!message.empty()) {
            if (auto throttling = throttlingOf(message))
                return throttlingText(*throttling);
            return std::string(message);
        }
    } catch (...) {
    }
    return std::string(fallback);
}

} // namespace parvel::frame
