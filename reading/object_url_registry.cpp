/*
 * Hands out random object addresses for byte buffers and serves them back by request path until
 * revoked. create pairs each address with the bytes and a served content type from
 * servedObjectType. A single mutex guards the map, so create, revoke, find and size can be called
 * from any thread.
 */
#include "reading/object_url_registry.hpp"

#include "reading/url_parts.hpp"

#include <sys/random.h>

#include <array>
#include <stdexcept>

namespace parvel::reading {
namespace {

// Fills all 16 bytes, retrying after partial reads, then writes each byte as two lowercase hex
// digits, giving 32 characters.
std::string randomToken() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0)
            throw std::runtime_error("geen toevalsgetallen beschikbaar");
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xF]);
    }
    return token;
}

} // namespace

// Keeps only the part before ';', trimmed and lowercased. For example, "Image/PNG; name=a" becomes
// "image/png", while "text/html" becomes the octet-stream fallback.
std::string servedObjectType(std::string_view contentType) {
    std::string type =
        core::lowerAscii(trimmedOfControls(contentType.substr(0, contentType.find(';'))));
    bool plainToken = !type.empty() && type.find_first_of(" \t\r\n\"\\") == std::string::npos;
    if (plainToken && type.starts_with("image/"))
        return type;
    return "application/octet-stream";
}

std::string ObjectUrlRegistry::create(std::string bytes, std::string_view contentType) {
    std::string url = std::string(kPathPrefix) + randomToken();
    std::lock_guard lock(mutex_);
    entries_[url] = {std::make_shared<const std::string>(std::move(bytes)),
                     servedObjectType(contentType)};
    return url;
}

void ObjectUrlRegistry::revoke(std::string_view url) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(url); it != entries_.end())
        entries_.erase(it);
}

// The returned entry shares its bytes through the shared_ptr, so a caller still holds them after a
// revoke.
std::optional<ObjectUrlEntry> ObjectUrlRegistry::find(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

std::size_t ObjectUrlRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace parvel::reading
