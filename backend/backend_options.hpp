#pragma once
// What `parvel-backend` is told on its command line; tests fill it directly.

#include "core/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

// Argon2id cost: the library's interactive level in production; the minimum for tests, where
// hundreds of sign-ins must stay fast (the hash format records its own parameters).
enum class PasswordCost { Interactive, Minimal };

enum class DemoAccount { Seed, Skip };

struct BackendOptions {
    std::string host = "127.0.0.1"; // an IP literal or a name such as "localhost"
    int port = 8787;                // 0 picks a free port (tests)
    std::string databasePath;       // ":memory:" for tests; empty = the profile folder's file
    // Interface origins the OAuth hand-off may return to; the first is the default.
    std::vector<std::string> appOrigins;
    DemoAccount demo = DemoAccount::Seed;
    std::uint64_t seed = 20261215;
    int demoThreadsPerConnection = 300;

    bool gmailEnabled = true;
    bool outlookEnabled = true;

    // Import pace: how long the simulated first import of a new connection takes in total
    // (about a quarter counting, the rest fetching). Zero completes it at once.
    core::Millis importDuration{8000};
    int importThreadsPerMonth = 12;
    // Shown before the consent page answers, so the app's hand-off overlay can be seen.
    core::Millis consentDelay{0};
    core::Millis pingInterval{20000};

    std::size_t maxBodyBytes = 32u * 1024 * 1024; // attachments travel as base64 in /mail/send

    // Guards the control interface; generated at start when not given.
    std::optional<std::string> controlToken;
    // Delivers a plausible new mail to the demo mailboxes every so often (0 = off).
    core::Millis liveInterval{0};

    PasswordCost passwordCost = PasswordCost::Interactive;
};

// The origins used when none are configured: the desktop host's own pages and serve mode.
std::vector<std::string> defaultAppOrigins();

// Parses argv (without the program name). Throws std::invalid_argument with a Dutch message.
BackendOptions parseBackendOptions(const std::vector<std::string>& args);

// The usage text for --help.
std::string backendUsage();

} // namespace parvel::backend
