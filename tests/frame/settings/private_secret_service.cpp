/*
 * Runs a private D-Bus session bus and a gnome-keyring-daemon under a temporary home, so libsecret
 * in the test process reaches only them. The constructor makes the home, starts the bus and then
 * the keyring, and undoes it all if either step throws. startBus points this process's session bus
 * address at the new bus for every later connection. startKeyring feeds the daemon its unlock line
 * and waits for the default collection. The destructor drops libsecret's connection, then stops
 * the keyring before the bus and removes the home.
 */
#include "private_secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parvel::frame::testing {
namespace {

// Only our own bus: no activation of services from the system's service folders, so nothing
// but the keyring we start can answer.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Takes ownership of the GError and frees it; the message shows ? when there is none.
std::string spawnError(const char* what, GError* error) {
    std::string message = std::string(what) + ": " + (error ? error->message : "?");
    if (error)
        g_error_free(error);
    return message;
}

// Asks the child to end, then polls up to 100 times at 20 ms, about 2 s, before killing it and
// waiting. The child must be reaped here because it was spawned without automatic reaping. Zeroing
// pid makes a second call do nothing, as does any pid of zero or below.
void stopProcess(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = 0;
}

// Opens a connection of its own rather than the shared session one, so closing it later touches
// nothing else; returns null on failure.
GDBusConnection* connectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Whether the keyring has a default collection, i.e. the unlocked login keyring exists.
bool hasDefaultCollection(GDBusConnection* connection) {
    // With NO_AUTO_START and a one-second timeout, the call fails and reply is null until the
    // daemon owns the name.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The alias resolves to / when no collection carries it.
    bool found = path != nullptr && std::string_view(path) != "/";
    g_variant_unref(reply);
    return found;
}

} // namespace

// Checks dbus-daemon before gnome-keyring-daemon and returns the first one not on PATH.
std::optional<std::string> PrivateSecretService::missingProgram() {
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
        gchar* path = g_find_program_in_path(program);
        if (path == nullptr)
            return std::string(program);
        g_free(path);
    }
    return std::nullopt;
}

PrivateSecretService::PrivateSecretService() {
    GError* error = nullptr;
    gchar* home = g_dir_make_tmp("parvel-secrets-XXXXXX", &error);
    if (home == nullptr)
        throw std::runtime_error(spawnError("tijdelijke map", error));
    home_ = home;
    g_free(home);
    for (const char* sub : {"/data", "/config", "/run"})
        std::filesystem::create_directories(home_ + sub);
    // The XDG runtime directory must be accessible to its owner alone.
    std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all);
    // stopProcess passes over pids of zero or below, so the cleanup suits whichever step failed.
    try {
        startBus();
        startKeyring();
    } catch (...) {
        stopProcess(keyringPid_);
        stopProcess(busPid_);
        std::filesystem::remove_all(home_);
        throw;
    }
}

PrivateSecretService::~PrivateSecretService() {
    forgetClientConnections();
    stopProcess(keyringPid_);
    stopProcess(busPid_);
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::filesystem::remove_all(home_, ignored);
}

void PrivateSecretService::startBus() {
    std::string config = home_ + "/bus.conf";
    std::ofstream(config) << kBusConfig;
    std::string configArg = "--config-file=" + config;
    // --print-address=1 writes the address to standard output, which is the pipe read below.
    // --nofork keeps the daemon as this child, so busPid_ tracks it.
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), configArg.data(),
                            const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                            nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    int out = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid, nullptr, &out, nullptr, &error))
        throw std::runtime_error(spawnError("dbus-daemon starten", error));
    busPid_ = pid;
    std::string address;
    char c = 0;
    // Reads a byte at a time up to the newline; if the daemon exits first, the address stays
    // empty.
    while (read(out, &c, 1) == 1 && c != '\n')
        address.push_back(c);
    close(out);
    if (address.empty())
        throw std::runtime_error("dbus-daemon gaf geen adres");
    busAddress_ = address;
    // libsecret talks to "the session bus": make that ours before anything connects.
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
    // Connecting now creates the shared session connection with the new address before any
    // libsecret call can.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session == nullptr)
        throw std::runtime_error("geen verbinding met de eigen sessiebus");
    // The bus goes away at the end of the test; that must not end the test process.
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_object_unref(session);
}

void PrivateSecretService::startKeyring() {
    // The daemon gets its own HOME and XDG directories, so its keyring files live under the
    // temporary home; PATH has a fallback when unset.
    std::vector<std::string> env{
        "HOME=" + home_,
        "XDG_DATA_HOME=" + home_ + "/data",
        "XDG_CONFIG_HOME=" + home_ + "/config",
        "XDG_RUNTIME_DIR=" + home_ + "/run",
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // --unlock reads the password from standard input, --foreground keeps the daemon as this
    // child, and only the secrets component starts.
    std::vector<char*> argv{
        const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--unlock"),
        const_cast<char*>("--components=secrets"), const_cast<char*>("--foreground"), nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    int in = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), envp.data(),
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid, &in, nullptr, nullptr, &error))
        throw std::runtime_error(spawnError("gnome-keyring-daemon starten", error));
    keyringPid_ = pid;
    // The login keyring's password is one empty line; --unlock creates the keyring with it.
    [[maybe_unused]] auto written = write(in, "\n", 1);
    // Closing the pipe ends the input after the one line.
    close(in);
    waitForDefaultCollection();
}

void PrivateSecretService::waitForDefaultCollection() {
    GDBusConnection* connection = connectTo(busAddress_);
    if (connection == nullptr)
        throw std::runtime_error("geen verbinding met de eigen sessiebus");
    bool ready = false;
    // Up to 200 tries 50 ms apart, about 10 s plus call timeouts, before giving up.
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = hasDefaultCollection(connection);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!ready)
        throw std::runtime_error("gnome-keyring kwam niet op");
}

void PrivateSecretService::stopKeyring() {
    // libsecret's proxy is dropped first, so the first call after startKeyring opens a session
    // with the new daemon.
    forgetClientConnections();
    stopProcess(keyringPid_);
}

// libsecret keeps one service proxy with an open session per process; a new keyring process
// needs a new one.
void PrivateSecretService::forgetClientConnections() {
    secret_service_disconnect();
}

} // namespace parvel::frame::testing
