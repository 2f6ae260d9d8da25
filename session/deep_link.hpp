#pragma once
// The "parvel://auth?token=…" link that hands a session token from the web sign-in page back
// to the desktop app. Anything on the machine can open such a link, so it is read strictly:
// only scheme "parvel" with host "auth", and a token of 1–4096 printable ASCII characters
// without blanks (nothing that could break a header line). A rejection says why without the
// token, for the log.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::session {

inline constexpr std::size_t kMaxLinkTokenLength = 4096;

struct DeepLinkReading {
    std::optional<std::string> token;
    std::string rejection; // empty when a token was read
};

DeepLinkReading readDeepLink(std::string_view url);

// The token of a sign-in link, or nothing.
std::optional<std::string> extractToken(std::string_view url);

// The link the web sign-in page opens to hand `token` to the desktop app.
std::string signInLinkFor(std::string_view token);

// Where the desktop app's "log in via the web" button leads: the configured address, trimmed;
// when none is configured, the web app's own "/desktop-login" page at `webAppAddress`.
std::string webSignInAddress(std::string_view configured, std::string_view webAppAddress);

// The web app's address when the build names none: serve mode on this machine, on its default port.
inline constexpr std::string_view kLocalWebAppAddress = "http://localhost:5175";
inline constexpr std::string_view kWebSignInPath = "/desktop-login";

} // namespace parvel::session
