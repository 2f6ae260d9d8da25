#pragma once
// A real Secret Service for tests: a private session bus (dbus-daemon) with gnome-keyring on
// it, both started and stopped by the test, in a temporary home, never touching the user's own
// keyring. The test process is pointed at the private bus.

#include <optional>
#include <string>

#include <sys/types.h>

namespace parvel::frame::testing {

class PrivateSecretService {
public:
    // The name of a program that is needed and missing, when one is.
    static std::optional<std::string> missingProgram();

    // Starts the bus and the keyring; throws std::runtime_error when either does not come up.
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Stopping the keyring leaves the bus: the service is then simply not there, as on a desktop
    // without one. Starting it again opens the same keyring files.
    void stopKeyring();
    void startKeyring();

private:
    void startBus();
    void waitForDefaultCollection();
    void forgetClientConnections();

    std::string home_;
    std::string busAddress_;
    pid_t busPid_ = 0;
    pid_t keyringPid_ = 0;
};

} // namespace parvel::frame::testing
