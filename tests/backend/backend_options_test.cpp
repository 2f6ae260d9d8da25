// The command line of parvel-backend.
#include "backend/backend_options.hpp"

#include <gtest/gtest.h>

namespace parvel::backend {
namespace {

// Covers three things: the defaults with no arguments, a full set of flags read into their fields,
// and argument lists that must be refused.
TEST(BackendOptions, ReadsFlagsAndRefusesWhatCannotWork) {
    const auto defaults = parseBackendOptions({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 8787);
    EXPECT_EQ(defaults.pingInterval, core::Millis{20000});
    EXPECT_EQ(defaults.appOrigins, defaultAppOrigins());
    EXPECT_EQ(defaults.demo, DemoAccount::Seed);

    const auto set =
        parseBackendOptions({"--port", "0", "--db", ":memory:", "--app-origin",
                             "http://127.0.0.1:5175", "--app-origin", "parvel-app://app", "--empty",
                             "--import-seconds", "0", "--no-outlook", "--live-minutes", "3"});
    EXPECT_EQ(set.port, 0);
    EXPECT_EQ(set.databasePath, ":memory:");
    EXPECT_EQ(set.appOrigins,
              (std::vector<std::string>{"http://127.0.0.1:5175", "parvel-app://app"}));
    EXPECT_EQ(set.demo, DemoAccount::Skip);
    EXPECT_EQ(set.importDuration, core::Millis{0});
    EXPECT_FALSE(set.outlookEnabled);
    EXPECT_EQ(set.liveInterval, core::Millis{180000});

    // Refused inputs are: a port out of range, a flag with no value, a port that is not a number,
    // origins with a path, with user info or without a scheme, a too-short control token, a zero
    // ping interval, and an unknown flag.
    const std::vector<std::vector<std::string>> refused{
        {"--port", "70000"},
        {"--port"},
        {"--port", "12ab"},
        {"--app-origin", "http://127.0.0.1:5175/return"}, // an origin, never a path
        {"--app-origin", "https://user@evil.example"},
        {"--app-origin", "127.0.0.1:5175"},
        {"--control-token", "kort"},
        {"--ping-ms", "0"},
        {"--onbekend"},
    };
    for (const auto& args : refused)
        EXPECT_THROW(parseBackendOptions(args), std::invalid_argument) << args[0];
}

} // namespace
} // namespace parvel::backend
