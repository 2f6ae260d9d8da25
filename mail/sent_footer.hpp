#pragma once
// The footer the demo mailbox adds to every mail it "sends", so a demo send looks like one.

#include <string>
#include <string_view>

namespace parvel::mail {

// The address behind the footer's "Parvel" link.
inline constexpr std::string_view kProductWebSite = "https://parvel.example";

struct MailBodies {
    std::string html;
    std::string text;

    bool operator==(const MailBodies&) const = default;
};

// Appends the footer to both bodies; bodies that already carry it are returned unchanged, so it
// never appears twice.
MailBodies applySentFooter(std::string_view html, std::string_view text);

} // namespace parvel::mail
