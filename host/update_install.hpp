#pragma once
// Installing a verified update for a per-user installation: the archive (gzip tar) is unpacked
// into a fresh folder beside the running version and the "current" link is switched to it in
// one rename, so a crash at any moment leaves either the old or the new version in place. The
// archive is outside input even when signed: absolute paths, "..", links that point out of the
// folder and device files are refused, and nothing is written outside the new folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace parvel::host {

// Unpacks into `target` (which must not exist yet). Nothing when it worked; the error otherwise,
// and then `target` is removed again.
std::optional<std::string> unpackUpdateArchive(std::span<const std::uint8_t> archive,
                                               const std::filesystem::path& target);

// A per-user installation: root/versions/<version>/ with root/current linking to one of them.
class UserInstallation {
public:
    explicit UserInstallation(std::filesystem::path root) : root_(std::move(root)) {}

    // The installation the running executable belongs to, when it is one
    // (…/versions/<v>/bin/parvel).
    static std::optional<UserInstallation> ofExecutable(const std::filesystem::path& executable);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path versionFolder(const std::string& version) const;
    // The program to start after the switch.
    std::filesystem::path currentExecutable() const;

    // Unpacks the version and switches "current" to it; nothing when it worked, else the error
    // (the running version stays current).
    std::optional<std::string> install(const std::string& version,
                                       std::span<const std::uint8_t> archive);

private:
    std::filesystem::path root_;
};

} // namespace parvel::host
