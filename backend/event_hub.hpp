#pragma once
// The server event streams of signed-in users: "hello" on open, "mail.new" for every new or
// changed mail of the user, "ping" on a fixed interval; each event carries a data line, since
// an event without data is never dispatched by a standard event-stream reader.

#include "backend/fault_rules.hpp"
#include "core/scheduler.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

typedef struct _SoupServerMessage SoupServerMessage;

namespace parvel::backend {

class EventHub {
public:
    EventHub(core::Scheduler& scheduler, core::Millis pingInterval);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Turns the request into an open stream for the user (call from the request handler).
    void open(SoupServerMessage* message, std::int64_t userId, StreamFault fault, int pings);
    // Sends "mail.new" with this payload to every stream of the user.
    void publishMailNew(std::int64_t userId, const nlohmann::json& data);
    // `count` "mail.new" events at once to the user's streams (every stream when no user).
    void burst(std::optional<std::int64_t> userId, int count);
    std::size_t openStreams(std::optional<std::int64_t> userId = {}) const;
    void setPingInterval(core::Millis interval) { pingInterval_ = interval; }

private:
    struct Stream;
    void send(Stream& stream, std::string_view event, const std::string& data);
    void schedulePing(std::uint64_t id);
    void close(std::uint64_t id);
    static void onFinished(SoupServerMessage* message, void* data);

    core::Scheduler& scheduler_;
    core::Millis pingInterval_;
    std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
    std::uint64_t nextId_ = 1;
};

} // namespace parvel::backend
