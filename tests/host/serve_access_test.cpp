/*
 * Tests the access rules of a served interface. It covers random keys and their accepted form,
 * exact comparison of keys, and a per-port cookie computed from the key. It also covers finding
 * and dropping the key parameter in a page address, reading and writing a key file with owner-only
 * permissions, and telling loopback hosts from other hosts. Most checks call free functions or a
 * ServeAccess built from a key and a port. The key-file test works in a per-process directory
 * under the system temporary path and removes it at the end.
 */
#include "host/serve_access.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace parvel::host {
namespace {

TEST(ServeAccess, KeysAreLongRandomAndComparedExactly) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        auto key = newAccessKey();
        EXPECT_TRUE(looksLikeAccessKey(key)) << key;
        // Each hex digit carries 4 bits, so size*4 >= 128 means at least 32 characters. That
        // matches the shortest length looksLikeAccessKey accepts below.
        EXPECT_GE(key.size() * 4, 128u);
        keys.insert(key);
    }
    // A set keeps only distinct keys, so a size of 50 means no two draws were equal.
    EXPECT_EQ(keys.size(), 50u);

    // isKey compares the whole string, so case, length and the last character all matter.
    ServeAccess access(std::string(40, 'b'), 5175);
    EXPECT_TRUE(access.isKey(std::string(40, 'b')));
    for (const auto& wrong : {std::string(40, 'B'), std::string(39, 'b'), std::string(41, 'b'),
                              std::string(), std::string(39, 'b') + "c"})
        EXPECT_FALSE(access.isKey(wrong)) << wrong;

    // Lengths 31 and 129 are refused, while 32 and 40 are accepted. Upper-case letters, non-hex
    // letters and the empty string are refused as well.
    for (const auto& text : {std::string(31, 'a'), std::string(32, 'A'), std::string(32, 'g'),
                             std::string(129, 'a'), std::string("")})
        EXPECT_FALSE(looksLikeAccessKey(text)) << text;
}

TEST(ServeAccess, TheCookieBelongsToTheKeyAndThePort) {
    ServeAccess access(std::string(32, 'a'), 5175);
    const auto cookie = access.cookie();
    // Browsers do not separate cookies by port, so putting the port in the name keeps servers on
    // different ports apart.
    ASSERT_TRUE(cookie.starts_with("parvel-toegang-5175=")) << cookie;
    // The value is everything after the first '='.
    const auto value = cookie.substr(cookie.find('=') + 1);
    EXPECT_EQ(value.size(), 64u);
    EXPECT_EQ(value.find(std::string(32, 'a')), std::string::npos) << "the key never shows";

    struct Case {
        std::string header;
        bool admitted;
    };
    // The header may hold several cookies separated by "; " and padded with spaces. The name must
    // match exactly, port included, and the value must match in full.
    const std::vector<Case> cases{
        {cookie, true},
        {"theme=dark; " + cookie + "; x=1", true},
        {"  " + cookie + "  ", true},
        {"parvel-toegang-5176=" + value, false},
        {"parvel-toegang-5175=" + value.substr(1), false},
        {"parvel-toegang-5175=", false},
        {"xparvel-toegang-5175=" + value, false},
        {ServeAccess(std::string(32, 'c'), 5175).cookie(), false}, // another run's key
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access.admitsCookieHeader(c.header), c.admitted) << c.header;
    // A key kept in a key file keeps its cookie: a page open across the restart goes on.
    EXPECT_EQ(ServeAccess(std::string(32, 'a'), 5175).cookie(), cookie);
}

TEST(ServeAccess, TheKeyParameterIsFoundAndDroppedFromTheAddress) {
    struct Case {
        std::string path;
        std::string query;
        std::optional<std::string> key;
        std::string without;
    };
    // keyParameter decodes percent escapes, so k%65y=a%62c reads as key=abc. The first key wins
    // when the parameter repeats, a bare key yields an empty string, and names that merely contain
    // "key" do not count. addressWithoutKey drops every key pair and keeps the rest as written, so
    // x=%26 stays encoded. It leaves out the ? when nothing remains.
    const std::vector<Case> cases{
        {"/", "key=abc", "abc", "/"},
        {"/", "view=inbox&key=abc", "abc", "/?view=inbox"},
        {"/aikosten", "k%65y=a%62c&x=%26", "abc", "/aikosten?x=%26"},
        {"/", "key=1&key=2", "1", "/"},
        {"/", "keys=1&akey=2", std::nullopt, "/?keys=1&akey=2"},
        {"/", "", std::nullopt, "/"},
        {"/", "key", "", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyParameter(c.query), c.key) << c.query;
        EXPECT_EQ(addressWithoutKey(c.path, c.query), c.without) << c.query;
    }
}

TEST(ServeAccess, AKeyFileKeepsItsKeyAndStaysPrivate) {
    // The process id keeps this directory apart from test processes running at the same time.
    auto dir =
        std::filesystem::temp_directory_path() / ("parvel-keyfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "adres").string();
    // A missing file reads as no key.
    EXPECT_EQ(readKeyFile(path), std::nullopt);

    const auto key = newAccessKey();
    // The file holds a whole keyed address, and readKeyFile extracts the key from its key
    // parameter.
    writeKeyFile(path, "http://127.0.0.1:5175/?key=" + key);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readKeyFile(path), key);

    // A file that existed with wider rights is narrowed when written.
    ::chmod(path.c_str(), 0644);
    writeKeyFile(path, "http://127.0.0.1:5175/?view=inbox&key=" + key);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readKeyFile(path), key);

    struct Case {
        std::string text;
        std::optional<std::string> key;
    };
    // A bare key on its own line is accepted. A key parameter that fails looksLikeAccessKey, an
    // empty file and other text all give no key.
    const std::vector<Case> cases{
        {key + "\n", key},
        {"http://127.0.0.1:5175/?key=short\n", std::nullopt},
        {"http://127.0.0.1:5175/?key=" + std::string(32, 'Z'), std::nullopt},
        {"", std::nullopt},
        {"onzin", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case overwrites the file directly, without going through writeKeyFile.
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(readKeyFile(path), c.key) << c.text;
    }

    // A link planted at the path is not followed.
    auto target = (dir / "elders").string();
    std::ofstream(target) << "";
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    // writeKeyFile throws when the path is a symbolic link.
    EXPECT_THROW(writeKeyFile(path, "http://127.0.0.1:5175/?key=" + key), std::runtime_error);
    // Removing the directory also removes the link and its target.
    std::filesystem::remove_all(dir);
}

TEST(ServeAccess, OnlyLoopbackAddressesCountAsThisComputer) {
    // Any 127.x.y.z address, ::1 and the name localhost count as loopback. Wildcard addresses,
    // private network addresses, other names and the empty string do not.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.5", "10.0.0.1", "example.org", ""})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

} // namespace
} // namespace parvel::host
