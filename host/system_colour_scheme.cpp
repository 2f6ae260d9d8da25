/*
 * Follows the desktop's colour-scheme preference over D-Bus with GIO. The constructor requests the
 * session bus asynchronously. onBus then stores the connection, subscribes to SettingChanged for
 * the appearance namespace and calls ReadOne; if ReadOne fails it retries once with Read. Every
 * value, whether from a reply or a signal, is unwrapped by portalNumber and passed to
 * State::report, which calls the listener only for a uint32. The watcher holds the only lasting
 * strong reference to State, while pending calls and the subscription hold weak ones, so callbacks
 * that land after destruction only free their own data.
 */
#include "host/system_colour_scheme.hpp"

#include "core/log.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace parvel::host {
namespace {

// Bus name, object path and interface of the portal, plus the namespace and key that both the read
// and the SettingChanged filter use.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColourSchemeKey = "color-scheme";

// Older portals wrap the value in one more variant (Read gives "v" holding "v").
std::optional<unsigned> portalNumber(GVariant* value) {
    // The extra reference lets the loop release every layer the same way, since
    // g_variant_get_variant returns a new reference; a value that is not uint32 once unwrapped
    // gives no number.
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<unsigned> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        out = g_variant_get_uint32(v);
    g_variant_unref(v);
    return out;
}

} // namespace

ColourSchemePreference colourSchemeFromPortal(unsigned value) {
    switch (value) {
    case 1:
        return ColourSchemePreference::PreferDark;
    case 2:
        return ColourSchemePreference::PreferLight;
    default:
        return ColourSchemePreference::NoPreference;
    }
}

struct SystemColourScheme::State {
    Listener listener;
    // One cancellable is shared by the bus request and every read, so the destructor can stop them
    // all with one call.
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint subscription = 0;

    // Cancelling first makes outstanding calls finish with a cancelled error, which the callbacks
    // ignore; unsubscribing runs the destroy notify that frees the heap weak_ptr.
    ~State() {
        g_cancellable_cancel(cancellable);
        if (bus && subscription)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_clear_object(&bus);
        g_object_unref(cancellable);
    }

    void report(GVariant* value) {
        if (auto number = portalNumber(value))
            listener(colourSchemeFromPortal(*number));
    }
};

namespace {

using State = SystemColourScheme::State;

// Async callbacks hold a weak reference: the watcher may be gone when they run.
struct Pending {
    std::weak_ptr<State> state;
    // Starts true for the bus request and ReadOne; readValue passes readOne here, so the Read
    // retry carries false and a second failure is logged instead of retried.
    bool fallbackToRead = true;
};

void readValue(const std::shared_ptr<State>& state, bool readOne);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    // Owns the Pending allocated in readValue, so it is freed on every return path.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto state = pending->state.lock();
    if (!reply) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (state && !cancelled && pending->fallbackToRead) {
            readValue(state, false); // portals before version 2 only have Read
        } else if (state && !cancelled) {
            core::logInfo(std::string("kleurvoorkeur van het systeem onbekend: ") + error->message);
        }
        g_error_free(error);
        return;
    }
    if (state) {
        // The reply type is fixed to "(v)", so child 0 is the variant; report unwraps any nested
        // layers.
        GVariant* value = g_variant_get_child_value(reply, 0);
        state->report(value);
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

void readValue(const std::shared_ptr<State>& state, bool readOne) {
    // GIO's timeout is in milliseconds, so a silent portal fails this call after five seconds.
    g_dbus_connection_call(
        state->bus, kPortalName, kPortalPath, kSettingsInterface, readOne ? "ReadOne" : "Read",
        g_variant_new("(ss)", kAppearanceNamespace, kColourSchemeKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, state->cancellable, onRead, new Pending{state, readOne});
}

void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, gpointer data) {
    // The heap weak_ptr made in onBus; it lives until the subscription is dropped in ~State.
    auto* weak = static_cast<std::weak_ptr<State>*>(data);
    auto state = weak->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from parameters, but "v" returns a new reference, released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, kAppearanceNamespace) == 0 && g_strcmp0(key, kColourSchemeKey) == 0)
        state->report(value);
    g_variant_unref(value);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto state = pending->state.lock();
    if (!bus) {
        if (state && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            core::logInfo(std::string("geen sessiebus voor de kleurvoorkeur: ") + error->message);
        g_error_free(error);
        return;
    }
    // The watcher went away while the bus was being fetched, so the new connection reference is
    // dropped here.
    if (!state) {
        g_object_unref(bus);
        return;
    }
    state->bus = bus;
    // Subscribing before reading means a change that arrives while the read is in flight still
    // reaches the listener as a signal.
    state->subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onSettingChanged, new std::weak_ptr<State>(state),
        [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
    readValue(state, true);
}

} // namespace

SystemColourScheme::SystemColourScheme(Listener listener) : state_(std::make_shared<State>()) {
    state_->listener = std::move(listener);
    // Without a bus address GIO would try to autolaunch one; there is no desktop to ask then.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address)
        return;
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, onBus, new Pending{state_, true});
}

SystemColourScheme::~SystemColourScheme() = default;

} // namespace parvel::host
