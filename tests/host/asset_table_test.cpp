/*
 * Checks the built-in asset table in four ways. The start page, every local file it names and the
 * file its script imports must all be present. Each entry must decompress to nonempty bytes with a
 * specific content type. resolve must map page addresses onto index.html, while file addresses
 * must match an entry exactly. Entries whose compressed data cannot be unpacked to the declared
 * size must be reported as missing. The last test builds its own table from Brotli-compressed
 * bytes to exercise that path.
 */
#include "host/asset_table.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace parvel::host {
namespace {

TEST(AssetTable, HoldsTheStartPageAndEveryFileItRefersTo) {
    const auto& table = AssetTable::builtIn();
    auto routes = table.routes();
    std::set<std::string> known(routes.begin(), routes.end());
    // find("/") already yields the index entry, so the root needs no route of its own in the
    // table.
    auto index = table.find("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->route, "/index.html");
    EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
    for (const char* needle :
         {"<html lang=\"nl\">", "<title>Parvel</title>", "name=\"theme-color\" content=\"#14b8a6\"",
          "<div id=\"root\"></div>", "family=Inter:wght@400;500;600;700",
          "JetBrains+Mono:wght@400;500"})
        EXPECT_NE(index->bytes.find(needle), std::string::npos) << needle;

    // Every local address the start page and the main script name is in the table.
    std::regex local(R"re((?:href|src|from)\s*=?\s*"(/[^"]*)")re");
    // Group 1 of each match is a quoted path starting with a slash after href=, src= or from.
    // Outside addresses such as the font links start with a scheme and are skipped.
    std::vector<std::string> referenced;
    for (const auto& page : {std::string("/index.html")}) {
        auto text = table.find(page)->bytes;
        for (std::sregex_iterator it(text.begin(), text.end(), local), end; it != end; ++it)
            referenced.push_back((*it)[1]);
    }
    ASSERT_GE(referenced.size(), 7u); // icons, script, style sheet
    for (const auto& r : referenced)
        EXPECT_TRUE(known.contains(r)) << r << " is referenced but not in the table";
    // If several scripts are referenced, the last .js address wins. That script must then import
    // another file under /assets/ through a from "..." clause.
    std::string script;
    for (const auto& r : referenced)
        if (r.ends_with(".js"))
            script = table.find(r)->bytes;
    std::smatch import;
    // If no .js address was referenced, script stays empty and this search fails the test.
    ASSERT_TRUE(std::regex_search(script, import, std::regex(R"re(from "(/assets/[^"]+)")re")));
    EXPECT_TRUE(known.contains(import[1])) << import[1];
}

TEST(AssetTable, EveryEntryDecompressesWithAKnownType) {
    const auto& table = AssetTable::builtIn();
    for (const auto& route : table.routes()) {
        auto asset = table.find(route);
        ASSERT_TRUE(asset) << route;
        EXPECT_FALSE(asset->bytes.empty()) << route;
        // Each route must map to a content type other than the generic binary one.
        EXPECT_NE(asset->contentType, "application/octet-stream") << route;
        if (route.starts_with("/assets/")) {
            // Names under /assets/ are build-specific, as the resolve cases show, and isImmutable
            // must hold for every one of them.
            EXPECT_TRUE(AssetTable::isImmutable(route)) << route;
        }
    }
    // Each icon must exist under exactly this name, whether or not the start page links to it.
    for (const char* icon :
         {"/favicon.ico", "/favicon-16.png", "/favicon-32.png", "/favicon-48.png",
          "/apple-touch-icon.png", "/icon-192.png", "/icon-512.png", "/parvel-app-icon.png",
          "/parvel-logo.png", "/parvel-logo-full.png", "/parvel-logo-full-trimmed.png",
          "/parvel-logo-icon-trimmed.png", "/parvel-logo-nav.png", "/parvel-logo-nav-trimmed.png"})
        EXPECT_TRUE(table.find(icon)) << icon;
}

TEST(AssetTable, ResolvesPathsLikeAPageLoad) {
    const auto& table = AssetTable::builtIn();
    struct Case {
        const char* path;
        const char* route; // nullptr: not found
    };
    // Queries and fragments are ignored when resolving. In these cases an unknown path whose last
    // segment has no extension falls back to the start page. A path that names a file and matches
    // no entry resolves to nothing.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/?view=inbox#x", "/index.html"},
        {"/index.html", "/index.html"},
        {"/aikosten", "/index.html"},
        {"/desktop-login?token=x", "/index.html"},
        {"/favicon.ico?v=2", "/favicon.ico"},
        {"/missing.png", nullptr},
        {"/assets/app.js", nullptr}, // only the hashed name of this build exists
        // Only table entries exist: no path reaches a file system.
        {"/../etc/passwd", "/index.html"},
        {"/../../etc/hosts.txt", nullptr},
    };
    for (const auto& c : cases) {
        auto asset = table.resolve(c.path);
        // A null route means resolve must return nothing for that path.
        if (!c.route) {
            EXPECT_FALSE(asset) << c.path;
            continue;
        }
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->route, c.route) << c.path;
    }
}

TEST(AssetTable, ACorruptEntryIsNotFoundRatherThanGarbage) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    std::string text = "hallo";
    // 64 bytes is ample room for five bytes of text. BrotliEncoderCompress sets size to the bytes
    // actually written and returns false if the output does not fit.
    std::vector<unsigned char> packed(64);
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      packed.data()));
    // Each entry holds a route, the packed bytes, their length and the unpacked size it claims.
    // Only the last entry's claim matches what it holds.
    const PackedAsset entries[] = {
        {"/bad.js", junk, sizeof junk, 100},
        {"/short.css", packed.data(), size, text.size() + 3}, // claims more than it holds
        {"/good.css", packed.data(), size, text.size()},
    };
    AssetTable table(entries);
    // A corrupt entry yields no asset, without throwing and without returning partial bytes.
    EXPECT_FALSE(table.find("/bad.js"));
    EXPECT_FALSE(table.find("/short.css"));
    ASSERT_TRUE(table.find("/good.css"));
    EXPECT_EQ(table.find("/good.css")->bytes, "hallo");
    // The content type follows from the .css ending of the route.
    EXPECT_EQ(table.find("/good.css")->contentType, "text/css; charset=utf-8");
}

} // namespace
} // namespace parvel::host
