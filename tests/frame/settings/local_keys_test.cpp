/*
 * Tests the move of settings from old key names to new ones. Each pair's old value goes to its new
 * name only when that name is empty, and the old key is removed either way. A second run changes
 * nothing. A dropped write leaves the old value in place, with a log line naming it.
 */
#include "frame/settings/local_keys.hpp"

#include "log_capture.hpp"

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

TEST(MoveLegacyKeys, MovesEachOldEntryOnceAndNeverOverwritesANewerOne) {
    struct Case {
        const char* what;
        std::optional<std::string> oldValue;
        std::optional<std::string> newValue;
        std::optional<std::string> expectedNew;
    };
    const Case cases[] = {
        {"only the old entry", "oud", std::nullopt, "oud"},
        {"both: the new one is kept unchanged", "oud", "nieuw", "nieuw"},
        {"only the new entry", std::nullopt, "nieuw", "nieuw"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::MemoryKeyValueStore storage;
        // An unrelated key that the move must leave alone.
        storage.set("parvel_session_token", "tok"); // not part of the move
        for (const auto& [from, to] : keys::kLegacyKeys) {
            if (c.oldValue)
                storage.set(from, *c.oldValue + std::string(from));
            if (c.newValue)
                storage.set(to, *c.newValue + std::string(from));
        }

        moveLegacyKeys(storage);
        auto afterFirst = storage.keys();
        moveLegacyKeys(storage);

        EXPECT_EQ(storage.keys(), afterFirst) << "a second run changes nothing";
        for (const auto& [from, to] : keys::kLegacyKeys) {
            EXPECT_FALSE(storage.get(from)) << from;
            auto expected =
                c.expectedNew ? std::optional(*c.expectedNew + std::string(from)) : std::nullopt;
            EXPECT_EQ(storage.get(to), expected) << to;
        }
        EXPECT_EQ(storage.get("parvel_session_token"), "tok");
    }
}

TEST(MoveLegacyKeys, CoversEveryOldKeyOfTheOlderEdition) {
    // There are exactly 11 pairs, and each keeps its suffix with the prefix swapped, as
    // dravik-settings maps to parvel-settings.
    ASSERT_EQ(keys::kLegacyKeys.size(), 11u);
    for (const auto& [from, to] : keys::kLegacyKeys) {
        EXPECT_TRUE(from.starts_with("dravik-")) << from;
        EXPECT_EQ(to.substr(std::string_view("parvel-").size()),
                  from.substr(std::string_view("dravik-").size()));
    }
}

// Storage whose writes are dropped, as the key-value store contract allows on a full disk.
class DroppingWrites final : public core::KeyValueStore {
public:
    std::optional<std::string> get(std::string_view key) const override { return inner.get(key); }
    // set discards the value while remove still reaches inner, so the test sees whether the old
    // entry is removed after a write that never landed.
    void set(std::string_view, std::string_view) override {}
    void remove(std::string_view key) override { inner.remove(key); }
    std::vector<std::string> keys() const override { return inner.keys(); }
    core::MemoryKeyValueStore inner;
};

TEST(MoveLegacyKeys, AWriteThatIsDroppedNeverCostsTheOldEntry) {
    DroppingWrites storage;
    storage.inner.set("dravik-settings", "mijn instellingen");
    testing::LogCapture log;

    moveLegacyKeys(storage);

    EXPECT_EQ(storage.get("dravik-settings"), "mijn instellingen");
    EXPECT_FALSE(storage.get("parvel-settings"));
    EXPECT_TRUE(log.mentions("dravik-settings")) << log.all();
}

TEST(LocalKeys, AppointmentCardKeyAppendsTheMailId) {
    // The key is a fixed prefix followed by the mail id unchanged.
    EXPECT_EQ(keys::appointmentCardKey("gmail:c1:m-9"), "parvel.appointmentCard.gmail:c1:m-9");
}

} // namespace
} // namespace parvel::frame
