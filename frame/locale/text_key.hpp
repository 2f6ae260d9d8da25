#pragma once
// A locale key checked while compiling: TextKey{"auth.login"} compiles only when the tables hold
// that key, so a typo in a screen is a build error instead of a key shown on screen.
//
//     ui.text("auth.login")      // fine
//     ui.text("auth.lgoin")      // error: "not a key of the locale tables"
//
// Texts the interface shows that have no key are Dutch literals quoted as they are; they are
// written as dutch("…") so one search finds every one of them.

#include "frame/locale/locale_rows.hpp"

#include <string_view>

namespace parvel::frame {

namespace detail {
consteval bool isLocaleKey(std::string_view key) {
    for (const auto& row : kLocaleRows)
        if (row.key == key)
            return true;
    return false;
}
// Not constexpr on purpose: reaching it while compiling stops the build with its name.
inline void notAKeyOfTheLocaleTables() {}
} // namespace detail

class TextKey {
public:
    consteval TextKey(const char* key) : key_(key) {
        if (!detail::isLocaleKey(key_))
            detail::notAKeyOfTheLocaleTables();
    }
    constexpr std::string_view view() const { return key_; }

private:
    std::string_view key_;
};

// A Dutch text without a locale key, quoted exactly as the interface shows it.
struct DutchText {
    consteval DutchText(const char* quoted) : text(quoted) {}
    std::string_view text;
};
consteval DutchText dutch(const char* text) {
    return DutchText(text);
}

} // namespace parvel::frame
