/*
 * Checks choosing and opening the profile folder: chooseProfileDir picks a folder from an explicit
 * option, XDG_DATA_HOME or HOME passed as ProfileInputs, and Profile::open creates missing folders
 * with mode 0700 whatever the umask, leaves an existing folder's mode alone and reports failures
 * as a Dutch ProfileError. fileFor must refuse names that would leave the folder.
 */
#include "core/profile.hpp"

#include "storage_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

using namespace parvel::core;
using parvel::testsupport::modeOf;
using parvel::testsupport::TemporaryFolder;

namespace {

// Gives an unset optional for ProfileInputs fields, which the cases keep apart from a set but
// empty string.
std::optional<std::string> none() {
    return std::nullopt;
}

// Restores the process umask when a test changed it.
class UmaskScope {
public:
    // ::umask installs the new mask and returns the old one, so one call both sets the mask and
    // records what the destructor restores.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

} // namespace

TEST(Profile, ChoosesTheOptionThenXdgDataHomeThenHome) {
    struct Case {
        const char* label;
        ProfileInputs inputs;
        const char* expected; // nullptr: no usable choice
    };
    // Precedence: the option is used as given even when relative, and an empty option is an error
    // rather than a fallback; XDG_DATA_HOME counts only when absolute and non-empty, gaining
    // /parvel; then an absolute HOME gains /.local/share/parvel.
    const Case cases[] = {
        {"option wins over everything", {"/p/eigen", "/xdg", "/home/an"}, "/p/eigen"},
        {"relative option is the user's choice", {"profiel", "/xdg", "/home/an"}, "profiel"},
        {"empty option is an error", {"", "/xdg", "/home/an"}, nullptr},
        {"XDG_DATA_HOME", {none(), "/xdg", "/home/an"}, "/xdg/parvel"},
        {"relative XDG_DATA_HOME is ignored",
         {none(), "data", "/home/an"},
         "/home/an/.local/share/parvel"},
        {"empty XDG_DATA_HOME is ignored",
         {none(), "", "/home/an"},
         "/home/an/.local/share/parvel"},
        {"HOME alone", {none(), none(), "/home/an"}, "/home/an/.local/share/parvel"},
        {"relative HOME is not usable", {none(), none(), "an"}, nullptr},
        {"nothing set", {none(), none(), none()}, nullptr},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(chooseProfileDir(c.inputs), std::filesystem::path(c.expected)) << c.label;
        } else {
            try {
                chooseProfileDir(c.inputs);
                ADD_FAILURE() << c.label << ": expected a ProfileError";
            } catch (const ProfileError& e) {
                // Every refusal must point the user at the --profile option.
                EXPECT_NE(std::string(e.what()).find("--profile"), std::string::npos) << c.label;
            }
        }
    }
}

TEST(Profile, CreatesMissingFoldersPrivateWhateverTheUmask) {
    // 0277 would leave the owner without write or search rights on a plain mkdir.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        TemporaryFolder temp;
        // Declared after temp, so the umask is restored before the folder goes out of scope.
        UmaskScope umask(mask);
        const auto dir = temp.path() / "data" / "parvel";
        const Profile profile = Profile::open(dir);
        EXPECT_EQ(profile.dir(), dir);
        // The intermediate folder data is created 0700 too, not only the last one.
        EXPECT_EQ(modeOf(temp.path() / "data"), 0700u) << "umask " << mask;
        EXPECT_EQ(modeOf(dir), 0700u) << "umask " << mask;
        EXPECT_EQ(profile.fileFor("local-storage.sqlite3"), dir / "local-storage.sqlite3");
    }
}

TEST(Profile, LeavesAnExistingFolderAsItIs) {
    TemporaryFolder temp;
    const auto dir = temp.path() / "gedeeld";
    // mkdir is subject to the umask, so the chmod below sets exactly 0755 before the folder is
    // opened.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ::chmod(dir.c_str(), 0755);
    Profile::open(dir);
    Profile::open(dir.string() + "/"); // a trailing slash names the same folder
    EXPECT_EQ(modeOf(dir), 0755u);
}

TEST(Profile, ExplainsInDutchWhenTheFolderCannotBeMade) {
    TemporaryFolder temp;
    parvel::testsupport::writeFile(temp / "bestand", "geen map");
    // A regular file sits at the folder's path in the first case and at its parent's path in the
    // second.
    for (const auto& dir : {temp / "bestand", temp / "bestand" / "parvel"}) {
        try {
            Profile::open(dir);
            ADD_FAILURE() << dir << ": expected a ProfileError";
        } catch (const ProfileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("De profielmap"), std::string::npos) << message;
            EXPECT_NE(message.find("geen map"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(parvel::testsupport::readFile(temp / "bestand"), "geen map");
}

TEST(Profile, FileNamesNeverLeaveTheFolder) {
    TemporaryFolder temp;
    const Profile profile = Profile::open(temp.path());
    using namespace std::string_view_literals;
    for (std::string_view bad :
         {""sv, "."sv, ".."sv, "../buiten"sv, "sub/bestand"sv, "/etc/x"sv, "a\0b"sv}) {
        EXPECT_THROW(profile.fileFor(bad), std::invalid_argument) << bad;
    }
}
