/*
 * Serves the interface files packed into the executable. find strips query and fragment, maps "/"
 * to index.html, scans the entries in order and decompresses a match afresh on each call; resolve
 * falls back to index.html for addresses without a file extension.
 */
#include "host/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace parvel::host {
namespace {

std::string_view stripQuery(std::string_view path) {
    // Cuts at whichever of '?' or '#' comes first: "/app.js?v=2#x" becomes "/app.js".
    auto cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

std::optional<std::string> decompress(const PackedAsset& entry) {
    std::string out(entry.originalSize, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.size, entry.data, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // Output of any length other than the recorded one counts as failure, so a mismatched entry
    // gives nothing rather than short bytes.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.originalSize)
        return std::nullopt;
    return out;
}

} // namespace

std::string_view contentTypeFor(std::string_view route) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
    }};
    // The first matching suffix wins and case matters: "/LOGO.PNG" is served as octet-stream.
    for (auto [ext, type] : types)
        if (route.ends_with(ext))
            return type;
    return "application/octet-stream";
}

const AssetTable& AssetTable::builtIn() {
    static const AssetTable table(
        std::span<const PackedAsset>(generated::kPackedAssets, generated::kPackedAssetCount));
    return table;
}

std::optional<Asset> AssetTable::find(std::string_view path) const {
    path = stripQuery(path);
    if (path.empty() || path == "/")
        path = "/index.html";
    for (const auto& entry : entries_) {
        if (path != entry.route)
            continue;
        auto bytes = decompress(entry);
        // A matching route that fails to decompress ends the search; a later entry with the same
        // route is never tried.
        if (!bytes)
            return std::nullopt;
        return Asset{entry.route, contentTypeFor(entry.route), std::move(*bytes)};
    }
    return std::nullopt;
}

std::optional<Asset> AssetTable::resolve(std::string_view path) const {
    if (auto asset = find(path))
        return asset;
    auto clean = stripQuery(path);
    // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
    // segment.
    auto lastSegment = clean.substr(clean.rfind('/') + 1);
    if (lastSegment.find('.') != std::string_view::npos)
        return std::nullopt;
    return find("/index.html");
}

std::vector<std::string> AssetTable::routes() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_)
        out.emplace_back(entry.route);
    return out;
}

bool AssetTable::isImmutable(std::string_view route) {
    // "/assets/app-1a2b3c4d.js": eight hex digits before the extension.
    auto dot = route.rfind('.');
    if (!route.starts_with("/assets/") || dot == std::string_view::npos || dot < 9)
        return false;
    // For "/assets/app-1a2b3c4d.js" the dot is at 20 and the nine characters from 11 are
    // "-1a2b3c4d"; the dot < 9 test keeps dot - 9 from wrapping.
    auto hash = route.substr(dot - 9, 9);
    if (hash[0] != '-')
        return false;
    for (char c : hash.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace parvel::host
