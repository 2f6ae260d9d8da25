/*
 * Tests the system colour scheme watcher against a fake settings portal served on a private D-Bus
 * session bus, which GTestDBus sets up for each test. startPortal registers onCall for the
 * Settings object, owns the portal's well-known name, and pumps the default main context until the
 * name is acquired; emit then broadcasts SettingChanged from that connection. Each test builds a
 * SystemColourScheme whose callback appends to `seen`, then polls the main context until the
 * expected number of callbacks has arrived or five seconds have passed. TearDown releases the
 * portal's registration, name and connection before it takes the test bus down.
 */
#include "host/system_colour_scheme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

namespace parvel::host {
namespace {

// A settings portal on a private session bus: answers ReadOne (or only Read, as older portals
// do) and emits SettingChanged on request.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// Shared with onCall and the name-acquired callback through the user-data pointer: value is the
// uint32 answered for color-scheme, and hasReadOne set to false makes ReadOne fail so that only
// Read answers.
struct FakePortal {
    guint32 value = 1;
    bool hasReadOne = true;
    GDBusConnection* bus = nullptr;
    // registration and owner are kept so TearDown can undo them; named turns true once the bus
    // name is acquired.
    guint registration = 0;
    guint owner = 0;
    bool named = false;
};

// Answers Read and ReadOne for the single appearance/color-scheme key only; any other namespace or
// key, and ReadOne while hasReadOne is false, get an UnknownMethod error, which is how a portal
// without ReadOne is imitated.
void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& portal = *static_cast<FakePortal*>(data);
    const char* ns = nullptr;
    const char* key = nullptr;
    // "&s" borrows the strings from parameters without copying them, so ns and key are valid only
    // while parameters lives, which covers this call.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    bool known =
        g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0;
    if (!known || (g_strcmp0(method, "ReadOne") == 0 && !portal.hasReadOne)) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "nee");
        return;
    }
    GVariant* number = g_variant_new_uint32(portal.value);
    // Read wraps the value once more than ReadOne does.
    GVariant* inner = g_strcmp0(method, "Read") == 0 ? g_variant_new_variant(number) : number;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
}

// Runs at most one non-blocking iteration of the default context; when nothing was dispatched it
// sleeps 1 ms, so polling loops don't spin flat out.
void iterate() {
    if (!g_main_context_iteration(nullptr, FALSE))
        g_usleep(1000);
}

class SystemColourSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testBus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        // Starts a private bus daemon and points the session bus address at it, so the watcher and
        // the fake portal meet there and not on the user's real session.
        g_test_dbus_up(testBus_);
    }
    void TearDown() override {
        // bus is only set once startPortal has run, so tests without a portal skip this cleanup.
        if (portal_.bus) {
            g_dbus_connection_unregister_object(portal_.bus, portal_.registration);
            g_bus_unown_name(portal_.owner);
            g_object_unref(portal_.bus);
        }
        g_test_dbus_down(testBus_);
        g_object_unref(testBus_);
    }

    void startPortal() {
        portal_.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(portal_.bus);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Static because the registration keeps a pointer to the vtable while the object stays
        // registered; only method_call is set.
        static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
        portal_.registration = g_dbus_connection_register_object(
            portal_.bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, &portal_,
            nullptr, nullptr);
        g_dbus_node_info_unref(info);
        portal_.owner = g_bus_own_name_on_connection(
            portal_.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer p) {
                static_cast<FakePortal*>(p)->named = true;
            },
            nullptr, &portal_, nullptr);
        // Waits until the name is owned so the watcher created next can find the portal.
        spinUntil([&] { return portal_.named; });
    }

    // A null destination broadcasts the signal to every subscriber on the bus; the value travels
    // as a plain uint32 inside the v argument.
    void emit(guint32 value) {
        g_dbus_connection_emit_signal(portal_.bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(value)),
                                      nullptr);
    }

    template <class Done> void spinUntil(Done done) {
        // The deadline uses the monotonic clock, and the loop gives no sign that it timed out, so
        // callers check the outcome with assertions.
        gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline)
            iterate();
    }

    GTestDBus* testBus_ = nullptr;
    FakePortal portal_;
    // Every preference the watchers reported, in the order they arrived.
    std::vector<ColourSchemePreference> seen;
};

// Portal value 1 arrives as PreferDark; the signals carrying 2 and then 0 map to PreferLight and
// NoPreference. Each emit waits for its own callback, so the order in seen is fixed.
TEST_F(SystemColourSchemeTest, ReadsThePreferenceAndFollowsItsChanges) {
    startPortal();
    SystemColourScheme watcher([&](ColourSchemePreference p) { seen.push_back(p); });
    // This first callback comes from the initial read, before any signal is emitted.
    spinUntil([&] { return seen.size() == 1; });
    ASSERT_EQ(seen, std::vector{ColourSchemePreference::PreferDark});

    emit(2);
    spinUntil([&] { return seen.size() == 2; });
    emit(0);
    spinUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen,
              (std::vector{ColourSchemePreference::PreferDark, ColourSchemePreference::PreferLight,
                           ColourSchemePreference::NoPreference}));
}

// Since ReadOne is refused, value 2 can only arrive through Read, with its extra variant layer
// removed; a single PreferLight shows that both steps happened.
TEST_F(SystemColourSchemeTest, OlderPortalsAreReadThroughRead) {
    portal_.hasReadOne = false;
    portal_.value = 2;
    startPortal();
    SystemColourScheme watcher([&](ColourSchemePreference p) { seen.push_back(p); });
    spinUntil([&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector{ColourSchemePreference::PreferLight});
}

TEST_F(SystemColourSchemeTest, NoPortalMeansNoCallsAndAWatcherGoneEarlyIsSafe) {
    {
        // No portal is started in this test; early is destroyed before its pending bus request can
        // be answered, and any late callback would appear in seen.
        SystemColourScheme early([&](ColourSchemePreference p) { seen.push_back(p); });
    } // destroyed while its bus request is still on the way
    SystemColourScheme watcher([&](ColourSchemePreference p) { seen.push_back(p); });
    // Unlike spinUntil, this runs for a fixed half second, because the expected outcome is that
    // nothing happens.
    gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    while (g_get_monotonic_time() < until)
        iterate();
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace parvel::host
