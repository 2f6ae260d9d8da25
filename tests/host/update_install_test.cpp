// Unpacking and switching an update: what a hostile archive cannot do, and that the running
// version stays current until the new one is complete.
#include "host/update_install.hpp"

#include "tests/core/storage_test_support.hpp"
#include "tests/host/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace parvel::host {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Reads the whole file as text; a file that can't be opened yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A well-formed tree: a directory, an executable carrying the setuid bit, a regular file, and a
// relative symlink to that file inside the same folder.
const std::vector<Entry> kGoodVersion{
    {"bin/", AE_IFDIR, "", false, 0755},
    {"bin/parvel", AE_IFREG, "#!/bin/sh\necho 0.4.1\n", false, 04755},
    {"share/parvel/notes.txt", AE_IFREG, "nieuw"},
    {"share/parvel/latest", AE_IFLNK, "notes.txt"},
};

TEST(UpdateArchive, RefusesWhatWouldReachOutsideItsFolder) {
    testsupport::TemporaryFolder folder;
    struct Case {
        std::string name;
        std::vector<Entry> entries;
    };
    // Each case is either a path or link that leaves the target folder or an entry type that isn't
    // allowed; an archive with no entries is refused too.
    const std::vector<Case> cases{
        {"absolute path", {{"/tmp/parvel-escape", AE_IFREG, "x"}}},
        {"dot-dot", {{"bin/../../escape", AE_IFREG, "x"}}},
        {"dot-dot first", {{"../escape", AE_IFREG, "x"}}},
        {"absolute link", {{"bin/link", AE_IFLNK, "/etc/passwd"}}},
        {"link climbing out", {{"bin/link", AE_IFLNK, "../../outside"}}},
        {"hard link", {{"bin/parvel", AE_IFREG, "x"}, {"bin/copy", AE_IFREG, "bin/parvel", true}}},
        {"device", {{"dev/null", AE_IFCHR, ""}}},
        {"fifo", {{"pipe", AE_IFIFO, ""}}},
        {"empty archive", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case unpacks into its own fresh subfolder, named after the case.
        const auto target = folder.path() / c.name;
        const auto refused = unpackUpdateArchive(tarGz(c.entries), target);
        // A refusal is an engaged result, while success is std::nullopt; the target folder must
        // not exist afterwards, not even partly.
        EXPECT_TRUE(refused);
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escape"));
    // 300 bytes that are neither gzip nor tar are refused as well.
    const std::vector<std::uint8_t> garbage(300, 0x42);
    EXPECT_TRUE(unpackUpdateArchive(garbage, folder.path() / "garbage"));
}

TEST(UpdateArchive, UnpacksFilesLinksAndPermissionsWithoutSetId) {
    testsupport::TemporaryFolder folder;
    const auto target = folder.path() / "v";
    ASSERT_EQ(unpackUpdateArchive(tarGz(kGoodVersion), target), std::nullopt);
    // Reading through the symlink latest gives the content of notes.txt, so the link was created
    // and resolves inside the tree.
    EXPECT_EQ(readFile(target / "share/parvel/latest"), "nieuw");
    struct stat info {};
    ASSERT_EQ(stat((target / "bin/parvel").c_str(), &info), 0);
    // 04755 in the archive becomes 0755: the setuid bit is dropped and the permission bits are
    // kept.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Unpacking over a folder that already exists is refused.
    EXPECT_TRUE(unpackUpdateArchive(tarGz(kGoodVersion), target)) << "an existing folder is kept";
}

TEST(UserInstallationTest, SwitchesCurrentOnlyToACompleteVersion) {
    testsupport::TemporaryFolder folder;
    const auto root = folder.path() / "parvel";
    UserInstallation installation(root);
    ASSERT_EQ(installation.install("0.4.0", tarGz(kGoodVersion)), std::nullopt);
    // current is a relative symlink to versions/<version>.
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.4.0"));

    // A broken archive or one without the program leaves 0.4.0 current.
    EXPECT_TRUE(installation.install("0.4.1", tarGz({{"../x", AE_IFREG, "x"}})));
    // An archive with no bin/parvel is refused, because the program file is required.
    EXPECT_TRUE(installation.install("0.4.1", tarGz({{"share/readme", AE_IFREG, "x"}})));
    // A version name that would climb out of versions is refused even when the archive itself is
    // good.
    EXPECT_TRUE(installation.install("../0.4.1", tarGz(kGoodVersion)));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.4.0"));
    // No versions/0.4.1.partial staging folder is left behind by the failed installs.
    EXPECT_FALSE(fs::exists(root / "versions/0.4.1.partial"));

    ASSERT_EQ(installation.install("0.4.1", tarGz(kGoodVersion)), std::nullopt);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.4.1"));
    // Switching to 0.4.1 keeps the files of 0.4.0, which the running process was started from.
    EXPECT_TRUE(fs::exists(root / "versions/0.4.0/bin/parvel")) << "the running version stays";
    EXPECT_TRUE(fs::exists(installation.currentExecutable()));

    // Finds the installation root from an executable under versions/<v>/bin; a path outside that
    // layout gives no installation.
    const auto found = UserInstallation::ofExecutable(root / "versions/0.4.0/bin/parvel");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root(), root);
    EXPECT_FALSE(UserInstallation::ofExecutable("/usr/bin/parvel"));
}

} // namespace
} // namespace parvel::host
