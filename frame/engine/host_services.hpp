#pragma once
// The bridge of host services the interface may call: exactly these operations and nothing
// else. The desktop implements them with GIO/GTK; serve mode answers as "not in the desktop
// host", so desktop-only features hide themselves.

#include "core/task.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::frame {

enum class Surface { Desktop, Browser };

// A bridge call failed or was refused; the text is the bridge's message.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an update check found. Filled by the updater; until then `check` finds nothing.
struct UpdateRecord {
    std::string version;
    std::string date;
    std::string body;
};

using DeepLinkHandler = std::function<void(std::vector<std::string> urls)>;
using ProgressHandler = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// Whether `openUrl` may hand this address to the system: only http, https, mailto and tel.
// The scheme is compared without regard to case, as browsers read it.
bool isOpenableUrl(std::string_view url);

class HostServices {
public:
    virtual ~HostServices() = default;

    virtual Surface surface() const = 0;

    // Opens the address with the system's default handler. Throws BridgeError for a scheme
    // outside the permission set, and when the system refuses.
    virtual core::Task<void> openUrl(std::string url) = 0;
    // The deep links that started the process, or nothing.
    virtual core::Task<std::optional<std::vector<std::string>>> getCurrent() = 0;
    // Registers a handler for deep links arriving while the process runs.
    virtual void onOpenUrl(DeepLinkHandler handler) = 0;
    // An available update, or nothing.
    virtual core::Task<std::optional<UpdateRecord>> check() = 0;
    virtual core::Task<void> downloadAndInstall(UpdateRecord update, ProgressHandler progress) = 0;
    // Ends the process and starts it again; does not return on success.
    virtual void relaunch() = 0;
    virtual void exit(int code) = 0;
};

} // namespace parvel::frame
