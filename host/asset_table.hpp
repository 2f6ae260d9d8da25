#pragma once
// The interface files built into the executable, each brotli-compressed at build time. Both
// surfaces serve from it: the desktop view through its URI scheme, browsers in serve mode.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::host {

// One entry as the build tool writes it.
struct PackedAsset {
    const char* route;
    const unsigned char* data;
    std::size_t size;
    std::size_t originalSize;
};

struct Asset {
    std::string route;
    std::string_view contentType;
    std::string bytes; // decompressed
};

// Content type from the file extension; unknown extensions are served as bytes.
std::string_view contentTypeFor(std::string_view route);

class AssetTable {
public:
    explicit AssetTable(std::span<const PackedAsset> entries) : entries_(entries) {}
    // The table of this build.
    static const AssetTable& builtIn();

    // The file for a request path: "/" means "/index.html"; query and fragment are ignored.
    // Nothing for a path that is not in the table or whose bytes do not decompress.
    std::optional<Asset> find(std::string_view path) const;
    // What a page load of this path gets: the file itself, or index.html for an interface
    // address ("/aikosten", "/desktop-login") that names no file.
    std::optional<Asset> resolve(std::string_view path) const;
    std::vector<std::string> routes() const;
    // Whether a route carries a content hash in its name (it may be cached for ever).
    static bool isImmutable(std::string_view route);

private:
    std::span<const PackedAsset> entries_;
};

namespace generated {
extern const PackedAsset kPackedAssets[];
extern const std::size_t kPackedAssetCount;
} // namespace generated

} // namespace parvel::host
