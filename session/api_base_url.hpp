#pragma once
// Where the backend lives. Every endpoint path is appended to this address as it stands.

#include <string>
#include <string_view>

namespace parvel::session {

// The development backend on this machine, used when the build sets no address.
inline constexpr std::string_view kLocalApiBaseUrl = "http://localhost:8787";

// The address set at build time (PARVEL_API_BASE_URL), trimmed; the local backend when empty.
std::string defaultApiBaseUrl();

// Trims blanks around a configured address; an empty result means the local backend.
std::string normalizeApiBaseUrl(std::string_view configured);

// True when `url` lies under `baseUrl`: it begins with it and the next character ends the
// host or path there ("/", "?", "#" or nothing), so "http://localhost:8787" never matches
// "http://localhost:87870/…" or "http://localhost:8787.evil.example/…".
bool isBackendAddress(std::string_view url, std::string_view baseUrl);

} // namespace parvel::session
