#pragma once
// Looking up an interface text by key, with Dutch as the fallback and "{name}" parameters.

#include "frame/locale/locale.hpp"
#include "frame/locale/locale_tables.hpp"

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace parvel::frame {

// A parameter's value as it appears in the text. Numbers are written the way the interface
// writes numbers everywhere: 3, 2.5, 0.1, -0 as 0, 1e+21 (shortest form that reads back).
class ParamValue {
public:
    ParamValue(std::string_view text) : text_(text) {}
    ParamValue(const char *text) : text_(text) {}
    ParamValue(const std::string &text) : text_(text) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) ParamValue(T number)
        : text_(std::to_string(number)) {}
    template <std::floating_point T>
    ParamValue(T number) : text_(formatNumber(static_cast<double>(number))) {}
    // A flag is not a text a screen shows; refuse it rather than print "1".
    ParamValue(bool) = delete;

    const std::string &text() const { return text_; }

    static std::string formatNumber(double number);

private:
    std::string text_;
};

struct TranslationParam {
    std::string_view name;
    ParamValue value;
};

// The raw text of `key` in `locale`: that language's entry, else the Dutch entry, else the key
// itself (so a missing text shows up on screen instead of vanishing). No parameters are filled.
std::string_view localeText(const LocaleTables &tables, std::string_view key, Locale locale);
std::string_view localeText(std::string_view key, Locale locale = Locale::Nl);

// The text of `key` with every "{name}" of a given parameter replaced by its value. Placeholders
// without a parameter stay as written; placeholders inside a value are never expanded.
std::string translate(std::string_view key, std::initializer_list<TranslationParam> params = {},
                      Locale locale = Locale::Nl);
std::string translateFrom(const LocaleTables &tables, std::string_view key,
                          std::span<const TranslationParam> params, Locale locale);

// Fills "{name}" placeholders of `text` in one pass over it.
std::string fillParams(std::string_view text, std::span<const TranslationParam> params);

} // namespace parvel::frame
