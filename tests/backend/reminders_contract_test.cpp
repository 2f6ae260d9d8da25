// /reminders as the stand-in keeps them: per user, in arrival order, addressed by the encoded
// id in the path, read back and put in place through the control interface, and failing on
// request.
#include "tests/backend/backend_fixture.hpp"

#include "core/http_client.hpp"

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

using nlohmann::json;

// A complete reminder record in which only id and state vary, so a listed reminder can be compared
// field for field with what was sent.
json reminder(const std::string& id, const std::string& state = "pending") {
    return json{{"id", id},
                {"targetType", "thread"},
                {"targetId", "gmail:c1:thr-1"},
                {"returnAt", "2026-12-16T09:00:00.000Z"},
                {"condition", "ifNoReply"},
                {"source", "manual"},
                {"createdAt", "2026-12-15T09:00:00.000Z"},
                {"cancelledAt", nullptr},
                {"cancelReason", nullptr},
                {"autoDraftId", nullptr},
                {"reminderText", "morgen 9u"},
                {"state", state}};
}

// Two users on one server, so the tests can show that each sees only their own reminders.
class RemindersContract : public ::testing::Test {
protected:
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    TestUser noor = api.registerUser("noor@voorbeeld.nl");
    TestUser sem = api.registerUser("sem@voorbeeld.nl");

    // The id is URI-encoded into the path, so ids holding '/', '?', '#' or ':' reach the server as
    // one segment.
    Reply put(const TestUser& user, const std::string& id, const json& body) const {
        return api.call("PUT", "/reminders/" + core::encodeUriComponent(id), user.token,
                        body.dump());
    }
    json listed(const TestUser& user) const {
        auto reply = api.call("GET", "/reminders", user.token);
        EXPECT_EQ(reply.status, 200);
        // at() throws when the reply lacks a reminders field, failing the test rather than
        // yielding null.
        return reply.json().at("reminders");
    }
    std::vector<std::string> ids(const json& reminders) const {
        std::vector<std::string> out;
        for (const auto& r : reminders)
            out.push_back(r.at("id").get<std::string>());
        return out;
    }
};

TEST_F(RemindersContract, PerUserInArrivalOrderAndReplacedInPlace) {
    EXPECT_EQ(listed(noor), json::array());
    // This id holds every character that needs encoding in a path, to show it round-trips through
    // PUT, list and DELETE.
    const std::string autoId = "auto-gmail:c1:msg/7?x=1#y-1765800000000";
    ASSERT_EQ(put(noor, "rem-1", reminder("rem-1")).status, 200);
    ASSERT_EQ(put(noor, autoId, reminder(autoId)).status, 200);
    // A second PUT with an existing id replaces that reminder in its own slot, so the order stays
    // rem-1 then autoId.
    ASSERT_EQ(put(noor, "rem-1", reminder("rem-1", "cancelled-user")).status, 200);

    const auto mine = listed(noor);
    EXPECT_EQ(ids(mine), (std::vector<std::string>{"rem-1", autoId}));
    EXPECT_EQ(mine[0].at("state"), "cancelled-user");
    EXPECT_EQ(mine[1], reminder(autoId)); // kept exactly as sent
    EXPECT_EQ(listed(sem), json::array());
    // The control interface reads the same list by the user's email, with '@' encoded as %40.
    EXPECT_EQ(ids(api.control("GET", "/reminders?email=noor%40voorbeeld.nl").at("reminders")),
              (std::vector<std::string>{"rem-1", autoId}));

    EXPECT_EQ(
        api.call("DELETE", "/reminders/" + core::encodeUriComponent(autoId), sem.token).status,
        404); // another user's id is not theirs to delete
    EXPECT_EQ(
        api.call("DELETE", "/reminders/" + core::encodeUriComponent(autoId), noor.token).status,
        200);
    EXPECT_EQ(ids(listed(noor)), (std::vector<std::string>{"rem-1"}));
}

TEST_F(RemindersContract, RefusesWhatItCannotKeep) {
    // Each case has a trace label, a session token (empty for none), a path, a body and the
    // expected status.
    struct Case {
        const char* what;
        std::string token;
        std::string path;
        json body;
        long status;
    };
    auto missingReturn = reminder("rem-2");
    missingReturn.erase("returnAt");
    const std::vector<Case> cases = {
        {"no session", "", "/reminders/rem-2", reminder("rem-2"), 401},
        {"body names another id", noor.token, "/reminders/rem-2", reminder("rem-3"), 400},
        {"no return time", noor.token, "/reminders/rem-2", missingReturn, 400},
        {"not an object", noor.token, "/reminders/rem-2", json::array(), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = api.call("PUT", c.path, c.token, c.body.dump());
        EXPECT_EQ(reply.status, c.status);
        // Every refusal carries an error string, not just a status.
        EXPECT_TRUE(reply.json().at("error").is_string());
    }
    EXPECT_EQ(api.call("GET", "/reminders", "").status, 401);
    // None of the refused PUTs stored anything.
    EXPECT_EQ(listed(noor), json::array());
}

TEST_F(RemindersContract, ArmedFailuresAndAnotherDevicesReminder) {
    // Arms one failure for PUT on any reminder path. With times 1 only the next matching request
    // fails, so the retry below succeeds.
    api.control("POST", "/faults",
                {{"method", "PUT"}, {"path", "/reminders/*"}, {"status", 503}, {"times", 1}});
    const auto failed = put(noor, "rem-4", reminder("rem-4"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_TRUE(failed.json().at("error").is_string());
    EXPECT_EQ(listed(noor), json::array());
    EXPECT_EQ(put(noor, "rem-4", reminder("rem-4")).status, 200);

    // Puts a reminder in place through the control interface, as another device would; it lands
    // after the existing rem-4.
    api.control("PUT", "/reminders?email=noor%40voorbeeld.nl", {{"reminder", reminder("rem-5")}});
    EXPECT_EQ(ids(listed(noor)), (std::vector<std::string>{"rem-4", "rem-5"}));
}

} // namespace
} // namespace parvel::testing
