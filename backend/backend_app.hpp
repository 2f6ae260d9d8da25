#pragma once
// The stand-in backend as one object: storage, accounts, mail, the OAuth hand-off, the event
// streams and the control interface, served by libsoup on the scheduler's GLib context (the
// thread-default context at the time of listen()).

#include "backend/backend_options.hpp"
#include "core/scheduler.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parvel::backend {

class MailStore;
class ConnectionStore;
class AccountStore;
class ImportSimulator;

struct DemoCredentials {
    std::string email;
    std::string password;
};

class BackendApp {
public:
    BackendApp(BackendOptions options, core::Scheduler& scheduler);
    ~BackendApp();
    BackendApp(const BackendApp&) = delete;
    BackendApp& operator=(const BackendApp&) = delete;

    // Starts listening; answers the port (useful with port 0). Throws std::runtime_error.
    int listen();
    std::string baseUrl() const;
    const std::string& controlToken() const;

    // Creates the demo account with a Gmail and an Outlook mailbox (once per database) and
    // gives it a fresh random password, which only the caller gets to see.
    DemoCredentials seedDemo();

    // Direct access for benchmarks and tests that exercise storage without HTTP.
    MailStore& mailStore();
    ConnectionStore& connectionStore();
    AccountStore& accountStore();
    ImportSimulator& importSimulator();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace parvel::backend
