#pragma once
// One surface's link to the interface: every page load (hello) starts a fresh run with the
// page's address, as reloading a web page would; other messages go to the current run.

#include "core/scheduler.hpp"
#include "frame/engine/engine.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace parvel::frame {

// What a run is made from: the loop, the bridge, the way back to the client, the address.
struct RunContext {
    core::Scheduler& scheduler;
    HostServices& host;
    Engine::SendFn send;
    Address address;
};

// A running interface. Destroying it ends the run (its timers and handlers go with it).
class InterfaceRun {
public:
    virtual ~InterfaceRun() = default;
    virtual Engine& engine() = 0;
};

using InterfaceFactory = std::function<std::unique_ptr<InterfaceRun>(RunContext)>;

class ViewConnection {
public:
    ViewConnection(core::Scheduler& scheduler, HostServices& host, Engine::SendFn send,
                   InterfaceFactory factory);

    // A text message from the client.
    void receive(std::string_view text);
    // The page is gone (another document replaced it): its run ends now, so nothing it still
    // sends can reach the next page before that page says hello.
    void end() { run_.reset(); }
    // The current run, if a page has said hello.
    InterfaceRun* run() const { return run_.get(); }

private:
    core::Scheduler& scheduler_;
    HostServices& host_;
    Engine::SendFn send_;
    InterfaceFactory factory_;
    std::unique_ptr<InterfaceRun> run_;
};

} // namespace parvel::frame
