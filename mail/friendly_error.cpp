#include "mail/friendly_error.hpp"

#include "core/regex.hpp"

#include <charconv>

namespace parvel::mail {
namespace {

constexpr std::string_view kThrottledPrefix = "OUTLOOK_THROTTLED:";

const core::Regex& bracketed429() {
    // Not "\b\(429\)": there is no word boundary before "(", so that never matched "… (429)".
    static const core::Regex pattern(R"(\(429\))");
    return pattern;
}

const core::Regex& spelledOut429() {
    static const core::Regex pattern(R"(\b429\b.*throttled)", core::RegexFlag::CaseInsensitive);
    return pattern;
}

} // namespace

std::optional<long long> throttledSeconds(std::string_view message) {
    if (!message.starts_with(kThrottledPrefix))
        return std::nullopt;
    const auto rest = message.substr(kThrottledPrefix.size());
    long long seconds = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    if (error != std::errc{} || end == rest.data() || end == rest.data() + rest.size() ||
        *end != ':')
        return std::nullopt;
    return seconds;
}

std::optional<std::string> throttlingText(std::string_view message) {
    if (auto seconds = throttledSeconds(message))
        return "Outlook is even druk — probeer het over " + std::to_string(*seconds) + "s opnieuw.";
    if (message.find("ApplicationThrottled") != std::string_view::npos ||
        message.find("Application is over its Request limit") != std::string_view::npos ||
        bracketed429().test(message) || spelledOut429().test(message))
        return std::string("Outlook is even druk — probeer het zo meteen opnieuw.");
    return std::nullopt;
}

bool isThrottlingMessage(std::string_view message) {
    return throttlingText(message).has_value();
}

std::string errorMessageOf(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string friendlyErrorMessage(std::string_view message, std::string_view fallback) {
    if (message.empty())
        return std::string(fallback);
    if (auto text = throttlingText(message))
        return *text;
    return std::string(message);
}

std::string friendlyErrorMessage(std::exception_ptr error, std::string_view fallback) {
    return friendlyErrorMessage(errorMessageOf(error), fallback);
}

} // namespace parvel::mail
