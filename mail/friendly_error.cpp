#include "mail/friendly_error.hpp"

#include "core/regex.hpp"

#include <charconv>

namespace parvel::mail {

std::optional<long long> throttledSeconds(std::string_view message) {
    static const core::Regex pattern("^OUTLOOK_THROTTLED:(\\d+):");
    const auto match = pattern.search(message);
    if (!match)
        return std::nullopt;
    const auto digits = match->str(1);
    long long seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return seconds;
}

std::optional<std::string> throttlingText(std::string_view message) {
    if (const auto seconds = throttledSeconds(message))
        return "Outlook is even druk — probeer het over " + std::to_string(*seconds) + "s opnieuw.";
    // "\(429\)" without a leading \b: "API fout (429)" has no word boundary before "(".
    static const core::Regex status("\\(429\\)");
    static const core::Regex throttled("\\b429\\b.*throttled", core::RegexFlag::CaseInsensitive);
    if (message.find("ApplicationThrottled") != std::string_view::npos ||
        message.find("Application is over its Request limit") != std::string_view::npos ||
        status.test(message) || throttled.test(message))
        return std::string("Outlook is even druk — probeer het zo meteen opnieuw.");
    return std::nullopt;
}

std::string friendlyErrorMessage(std::string_view message, std::string_view fallback) {
    if (message.empty())
        return std::string(fallback);
    if (auto text = throttlingText(message))
        return *text;
    return std::string(message);
}

} // namespace parvel::mail
