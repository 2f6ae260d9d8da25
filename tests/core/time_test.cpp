/*
 * Checks ISO timestamp parsing: any offset is turned into UTC with millisecond output, and
 * malformed or out-of-range text gives no value.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

using namespace parvel::core;

TEST(Time, IsoTextsRoundTripAndOrderAsMoments) {
    const auto t = parseIsoInstant("2026-12-15T10:30:05.123+01:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(toIsoString(*t), "2026-12-15T09:30:05.123Z");
    EXPECT_EQ(toIsoString(*parseIsoInstant("2026-03-01T00:00Z")), "2026-03-01T00:00:00.000Z");
    // Minus two and a half hours is added, which carries past the leap day into the next month.
    // The fourth fraction digit is dropped, not rounded.
    EXPECT_EQ(toIsoString(*parseIsoInstant("2024-02-29T23:59:59.9999-0230")),
              "2024-03-01T02:29:59.999Z");
    EXPECT_LT(toIsoString(*parseIsoInstant("2026-01-02T00:00:00Z")),
              toIsoString(*parseIsoInstant("2026-10-02T00:00:00Z")));
}

TEST(Time, RejectsWhatIsNotAMoment) {
    for (const char* bad : {"", "2026-12-15", "2026-12-15T10:30", "2026-02-30T10:00:00Z",
                            "2026-12-15T24:00:00Z", "2026-12-15T10:30:00+25:00",
                            "2026-12-15T10:30:00Zjunk", "morgen"}) {
        EXPECT_FALSE(parseIsoInstant(bad)) << bad;
    }
}
