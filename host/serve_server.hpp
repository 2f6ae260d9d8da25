#pragma once
// serve mode: the same interface served to an ordinary browser over HTTP. Files come from the
// asset table; each page opens a WebSocket on /ws that carries events in and patches out, and
// gets its own run of the interface. A page whose WebSocket cannot open (a proxy that refuses
// it) posts the same messages to /events instead and long-polls there for its patches.

#include "core/time.hpp"
#include "frame/engine/view_connection.hpp"
#include "host/asset_table.hpp"
#include "host/object_routes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;

namespace parvel::host {

// Rewrites the application page before it is sent (the stored look goes in, so the first
// paint already has it). Runs on the loop with its scheduler.
using PagePreparer = std::function<std::string(core::Scheduler&, std::string_view page)>;

// Whether serve mode may listen on an address other computers reach. Mail is then readable by
// anyone on the network who gets hold of the key, so it is never the default.
enum class NetworkAccess { LoopbackOnly, Allowed };

struct ServeOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 5175;  // 0 picks a free port
    PagePreparer preparePage{}; // may be empty
    // A long-poll is answered empty after this, so proxies and the browser never time it out.
    core::Millis pollHold{25000};
    // A page on /events that has not been heard from for this long is gone (tab closed).
    core::Millis pageExpiry{60000};
    // The key a browser must bring once (see serve_access.hpp); empty makes a fresh one.
    std::string accessKey{};
    NetworkAccess network = NetworkAccess::LoopbackOnly;
    // Where /object/ addresses are found (the app services' registry); empty: none are.
    ObjectLookup objects{};
};

// The largest message a page may post to /events (drop payloads, long field texts).
inline constexpr std::size_t kMaxEventBytes = 8 * 1024 * 1024;

class ServeServer {
public:
    ServeServer(core::Scheduler& scheduler, const AssetTable& assets,
                frame::InterfaceFactory factory, ServeOptions options);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Starts listening on the loop's context. Throws std::runtime_error (Dutch) when it cannot,
    // or when the host is not loopback and the network was not allowed.
    void start();
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:5175/"
    std::string address() const;
    // The address to open: "http://127.0.0.1:5175/?key=…". Only after start().
    std::string keyedAddress() const;
    // "name=value" of the cookie that admits a request, for tests that speak HTTP themselves.
    std::string accessCookie() const;
    std::size_t openConnections() const;

    struct Connection;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// Whether a request's Host header names this server by a loopback name or its own host, so a
// page on another site cannot reach it through a rebound DNS name.
bool isAcceptedHost(std::string_view hostHeader, std::string_view serverHost, std::uint16_t port);
// Whether a WebSocket's Origin is the page this server served (same scheme, host and port).
bool isSameOrigin(std::string_view origin, std::string_view hostHeader);

} // namespace parvel::host
