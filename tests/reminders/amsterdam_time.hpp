#pragma once
// The reminder tests read and write moments as Amsterdam wall-clock texts with their offset
// ("2026-03-29T10:00:00.000+02:00"), so daylight-saving weeks show in the tables themselves.

#include "core/time.hpp"
#include "reminders/local_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace parvel::reminders::testing {

class AmsterdamTime : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Amsterdam", 1);
        tzset(); // localtime_r reads TZ only through tzset
    }
};

inline core::Instant at(const std::string& isoWithOffset) {
    const auto t = core::parseIsoInstant(isoWithOffset);
    if (!t)
        throw std::invalid_argument("bad moment in test table: " + isoWithOffset);
    return *t;
}

inline std::string local(core::Instant t) {
    return toLocalIsoString(t);
}

} // namespace parvel::reminders::testing
