#pragma once
// What the application is, fixed when it is built.

namespace parvel::host {

inline constexpr const char* kProductName = "Parvel";
// Semantic version; an update is offered only for a newer one.
inline constexpr const char* kAppVersion = "0.4.0";
// Names the application to the system (and its stored data there).
inline constexpr const char* kBundleId = "nl.parvel.Parvel";

} // namespace parvel::host
