/*
 * Builds interface texts: `localeText` picks a text by key in the chosen language, falling back
 * first to Dutch and then to the key itself. `fillParams` then replaces `{name}` placeholders with
 * parameter values. `formatNumber` writes numbers in shortest round-trip digits, positioned by the
 * same rules as the script-engine number form.
 */
#include "frame/locale/translate.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace parvel::frame {

namespace {

struct Digits {
    std::string digits; // shortest significant digits that read back as the same number
    int pointPosition;  // the number is 0.<digits> × 10^pointPosition
};

// Shortest round-trip digits of a positive, finite number.
Digits shortestDigits(double positive) {
    std::array<char, 64> buffer{};
    // Shortest scientific form, for example 123.45 becomes "1.2345e+02".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), positive,
                                      std::chars_format::scientific);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    const auto exponentAt = text.find('e');
    Digits out{{}, 0};
    // Drops the point and keeps the digits before the exponent: "12345".
    for (const char c : text.substr(0, exponentAt)) {
        if (c != '.') {
            out.digits.push_back(c);
        }
    }
    // Exponent 2 plus one gives 3, so the number is 0.12345 × 10^3.
    out.pointPosition = std::atoi(std::string(text.substr(exponentAt + 1)).c_str()) + 1;
    return out;
}

// The positional and exponent forms follow the usual script-engine rule, so a number reads the
// same here as in the rest of the interface: 21 integer digits before switching to "e+".
std::string formatPositive(double positive) {
    const auto [digits, n] = shortestDigits(positive);
    const int k = static_cast<int>(digits.size());
    // Whole number: digits "15" with position 4 gives "1500".
    if (k <= n && n <= 21) {
        return digits + std::string(static_cast<std::size_t>(n - k), '0');
    }
    // Point inside the digits: "12345" with position 3 gives "123.45".
    if (0 < n && n <= 21) {
        const auto split = static_cast<std::size_t>(n);
        return digits.substr(0, split) + "." + digits.substr(split);
    }
    // Small fraction: 0.00012 has digits "12" and position −3, giving "0." + "000" + "12".
    if (-6 < n && n <= 0) {
        return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    }
    // Everything else uses the exponent form: 1e21 (position 22) gives "1e+21", and 1e-7 (position
    // −6) gives "1e-7".
    const int exponent = n - 1;
    std::string out = digits.substr(0, 1);
    if (k > 1) {
        out += "." + digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
}

// A linear search, so with a repeated name the first parameter wins.
const TranslationParam *findParam(std::span<const TranslationParam> params, std::string_view name) {
    for (const auto &param : params) {
        if (param.name == name) {
            return &param;
        }
    }
    return nullptr;
}

} // namespace

std::string ParamValue::formatNumber(double number) {
    if (std::isnan(number)) {
        return "NaN";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-Infinity" : "Infinity";
    }
    if (number == 0.0) {
        return "0"; // also for -0
    }
    return number < 0 ? "-" + formatPositive(-number) : formatPositive(number);
}

// The requested language comes first, then Dutch, then the key itself, so a missing text shows its
// key rather than nothing.
std::string_view localeText(const LocaleTables &tables, std::string_view key, Locale locale) {
    if (const auto text = tables.tableFor(locale).find(key)) {
        return *text;
    }
    if (const auto dutch = tables.dutch.find(key)) {
        return *dutch;
    }
    return key;
}

std::string_view localeText(std::string_view key, Locale locale) {
    return localeText(builtInLocaleTables(), key, locale);
}

// Example: "Hallo {name}" with name = Ann gives "Hallo Ann". An unknown "{x}" or an unclosed "{"
// is copied as written.
std::string fillParams(std::string_view text, std::span<const TranslationParam> params) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find('{', at);
        if (open == std::string_view::npos) {
            // With no brace left, the loop ends and the rest of the text is appended after it.
            break;
        }
        out.append(text.substr(at, open - at));
        const auto close = text.find('}', open + 1);
        const auto *param = close == std::string_view::npos
                                ? nullptr
                                : findParam(params, text.substr(open + 1, close - open - 1));
        if (param == nullptr) {
            // Not a known placeholder: keep the brace and look for one starting after it.
            out.push_back('{');
            at = open + 1;
            continue;
        }
        out.append(param->value.text());
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

std::string translateFrom(const LocaleTables &tables, std::string_view key,
                          std::span<const TranslationParam> params, Locale locale) {
    return fillParams(localeText(tables, key, locale), params);
}

std::string translate(std::string_view key, std::initializer_list<TranslationParam> params,
                      Locale locale) {
    return translateFrom(builtInLocaleTables(), key,
                         std::span<const TranslationParam>(params.begin(), params.size()), locale);
}

} // namespace parvel::frame
