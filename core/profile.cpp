#include "core/profile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace parvel::core {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// The XDG base-directory rules say relative or empty values are invalid and must be
// ignored, so a stray `XDG_DATA_HOME=data` never scatters profiles over working directories.
bool isUsableBase(const std::optional<std::string>& value) {
    return value && !value->empty() && value->front() == '/';
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> homeFromPasswordDatabase() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
        !result->pw_dir)
        return std::nullopt;
    return std::string(result->pw_dir);
}

[[noreturn]] void failToCreate(const std::filesystem::path& dir, int error) {
    throw ProfileError("De profielmap " + dir.string() +
                       " kan niet worden aangemaakt: " + std::strerror(error));
}

[[noreturn]] void failNotAFolder(const std::filesystem::path& path) {
    throw ProfileError("De profielmap kan niet worden aangemaakt: " + path.string() +
                       " is geen map.");
}

// mkdir -p, with every folder we make private. Folders that exist are left alone.
void createPrivateFolders(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), kPrivateFolderMode) == 0) {
            // A restrictive umask may have taken the owner's own bits away; this folder is ours.
            ::chmod(partial.c_str(), kPrivateFolderMode);
        } else {
            // EEXIST is the usual case, but some file systems report other errors for folders
            // that exist (read-only mounts, parents we may not write): what counts is a folder.
            const int error = errno;
            struct stat info {};
            if (::stat(partial.c_str(), &info) != 0)
                failToCreate(dir, error);
            if (!S_ISDIR(info.st_mode))
                failNotAFolder(partial);
        }
    }
}

} // namespace

std::filesystem::path chooseProfileDir(const ProfileInputs& inputs) {
    if (inputs.profileOption) {
        if (inputs.profileOption->empty())
            throw ProfileError("De optie --profile heeft een map nodig.");
        return std::filesystem::path(*inputs.profileOption);
    }
    if (isUsableBase(inputs.xdgDataHome))
        return std::filesystem::path(*inputs.xdgDataHome) / "parvel";
    if (isUsableBase(inputs.home))
        return std::filesystem::path(*inputs.home) / ".local" / "share" / "parvel";
    throw ProfileError("Geen profielmap gevonden: HOME en XDG_DATA_HOME zijn niet ingesteld. "
                       "Geef een map op met --profile.");
}

ProfileInputs profileInputsFromEnvironment(std::optional<std::string> profileOption) {
    ProfileInputs inputs;
    inputs.profileOption = std::move(profileOption);
    inputs.xdgDataHome = environmentValue("XDG_DATA_HOME");
    inputs.home = environmentValue("HOME");
    if (!isUsableBase(inputs.home))
        inputs.home = homeFromPasswordDatabase();
    return inputs;
}

Profile Profile::open(const std::filesystem::path& dir) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error)
        failToCreate(dir, error.value());
    createPrivateFolders(absolute.lexically_normal());
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0)
        failToCreate(absolute, errno);
    if (!S_ISDIR(info.st_mode))
        failNotAFolder(absolute);
    return Profile(absolute.lexically_normal());
}

std::filesystem::path Profile::fileFor(std::string_view fileName) const {
    const bool escapes = fileName.empty() || fileName == "." || fileName == ".." ||
                         fileName.find('/') != std::string_view::npos ||
                         fileName.find('\0') != std::string_view::npos;
    if (escapes)
        throw std::invalid_argument("not a plain file name: " + std::string(fileName));
    return dir_ / std::string(fileName);
}

} // namespace parvel::core
