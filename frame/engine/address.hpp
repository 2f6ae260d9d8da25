#pragma once
// The interface's address: what the page was loaded with and what the view shows now. The
// engine owns it and keeps the surface's address bar in step.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace parvel::frame {

struct Address {
    std::string path = "/"; // always starts with "/"
    std::string query;      // raw, without the leading "?"
    std::string fragment;   // raw, without the leading "#"

    // "/path?query#fragment"; parts that are empty are left out.
    std::string toUrl() const;
    // Reads "/path?query#fragment" (a scheme and host in front are dropped). A path that does
    // not start with "/" gets one, so a hostile address can never name another origin.
    static Address parse(std::string_view url);

    // The decoded value of the first parameter with this name (form rules: "+" is a space).
    std::optional<std::string> queryParam(std::string_view name) const;
    // The same address without these parameters; the others keep their order and encoding.
    Address withoutQueryParams(std::initializer_list<std::string_view> names) const;

    bool operator==(const Address&) const = default;
};

// Whether a history change adds an entry or replaces the current one. The engine replaces
// unless a screen asks otherwise, so "back" never walks through every click.
enum class HistoryMode { Replace, Push };

} // namespace parvel::frame
