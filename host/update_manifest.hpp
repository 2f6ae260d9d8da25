#pragma once
// What the update endpoint offers and whether this build takes it: the manifest's version
// against the running one under semantic-version ordering (never an equal or older one), the
// archive for this target, and its signature. Failures carry the update service's own texts,
// which only reach the log.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parvel::host {

// This build's target key in a manifest's `platforms`.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct SemanticVersion {
    long long major = 0, minor = 0, patch = 0;
    std::string preRelease; // empty for a release; build metadata is dropped
};
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);
// Negative, zero or positive, as semantic versioning orders them (1.0.0-alpha < 1.0.0).
int compareVersions(const SemanticVersion& a, const SemanticVersion& b);

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature; // Base64 of the minisign signature file's text
};
struct NoUpdate {};
struct UpdateCheckError {
    std::string message;
};
using UpdateDecision = std::variant<NoUpdate, UpdateOffer, UpdateCheckError>;

UpdateDecision decideUpdate(std::string_view manifestJson, std::string_view runningVersion,
                            std::string_view target = kUpdateTarget);

} // namespace parvel::host
