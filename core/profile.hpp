#pragma once
// The profile folder: where everything the interface keeps between runs lives (the key-value
// store and the local databases). It belongs to one user and is readable by that user only.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parvel::core {

// No profile folder could be chosen or made. The message is Dutch and can be shown as it is.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the choice of folder depends on; an absent value was not given or is not set.
struct ProfileInputs {
    std::optional<std::string> profileOption; // --profile DIR
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
};

// `--profile DIR` when given, else $XDG_DATA_HOME/parvel, else $HOME/.local/share/parvel.
// Pure: looks at nothing but its argument. Throws ProfileError when no choice is usable.
std::filesystem::path chooseProfileDir(const ProfileInputs& inputs);

// This process's inputs: the given option, XDG_DATA_HOME, and HOME (or the account's home
// directory from the password database when HOME is not set).
ProfileInputs profileInputsFromEnvironment(std::optional<std::string> profileOption);

class Profile {
public:
    // Uses `dir`, creating it and any missing parents with mode 0700. A folder that already
    // exists is used as it is: its mode is the user's business. Throws ProfileError when the
    // folder cannot be made or the path is not a folder.
    static Profile open(const std::filesystem::path& dir);

    const std::filesystem::path& dir() const { return dir_; }

    // A file directly inside the profile folder. `fileName` is one of our own fixed names;
    // anything that could leave the folder ("/", "..", NUL, empty) is a programming error
    // and throws std::invalid_argument.
    std::filesystem::path fileFor(std::string_view fileName) const;

private:
    explicit Profile(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::filesystem::path dir_;
};

} // namespace parvel::core
