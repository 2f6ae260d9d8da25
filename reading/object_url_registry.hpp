#pragma once
// Object addresses: bytes the engine serves from memory under an unguessable path on the
// application's own origin (both surfaces), until their owner revokes them. Mail images
// resolved from attachments are shown this way; nothing is built from blobs in the page.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace parvel::reading {

struct ObjectUrlEntry {
    std::shared_ptr<const std::string> bytes;
    std::string contentType;
};

// The app services own the one registry of a process (app/app_services.hpp); the surfaces
// look addresses up through it and every view creates in it. Thread-safe.
class ObjectUrlRegistry {
public:
    // Every address starts with this path.
    static constexpr std::string_view kPathPrefix = "/object/";

    // Stores the bytes and returns their address ("/object/<32 random hex digits>"). Content
    // types other than images are stored as application/octet-stream, so an address can never
    // be made to render as a page on the application's origin.
    std::string create(std::string bytes, std::string_view contentType);
    // Forgets the address; unknown or already revoked addresses are ignored.
    void revoke(std::string_view url);
    // The entry for a request path, if the address is live.
    std::optional<ObjectUrlEntry> find(std::string_view path) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ObjectUrlEntry, std::less<>> entries_;
};

// The content type an object address is served with.
std::string servedObjectType(std::string_view contentType);

} // namespace parvel::reading
