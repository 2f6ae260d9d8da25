#pragma once
// The desktop's light or dark preference from the settings portal
// (org.freedesktop.appearance color-scheme), read at start and followed live.
//
// Why: WebKitGTK answers the page's prefers-color-scheme from GTK's settings (the dark-theme
// preference or a "-dark" theme name; checked with WebKitGTK 2.50, change events included), but
// GTK 4.8 does not map the portal's color-scheme onto them. The desktop host hands what this
// reports to GTK, and the page's theme "system" follows.

#include <functional>
#include <memory>

namespace parvel::host {

enum class ColourSchemePreference { NoPreference, PreferDark, PreferLight };

class SystemColourScheme {
public:
    using Listener = std::function<void(ColourSchemePreference)>;

    // Connects to the session bus on the default main context and calls `listener` with the
    // current preference once known, then with every change. Without a session bus or portal
    // it never calls and logs nothing louder than an info line.
    explicit SystemColourScheme(Listener listener);
    ~SystemColourScheme();
    SystemColourScheme(const SystemColourScheme&) = delete;
    SystemColourScheme& operator=(const SystemColourScheme&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The portal's number: 1 prefers dark, 2 prefers light, anything else no preference.
ColourSchemePreference colourSchemeFromPortal(unsigned value);

} // namespace parvel::host
