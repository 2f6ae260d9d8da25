#pragma once
// A control channel for tests of the desktop window, off unless the command line turns it on.
// Commands come only from standard input, one JSON object a line, so neither page content nor
// the network can reach it. Each script is the body of an async function run in the view's main
// frame (it may `await`); its result, turned into JSON, goes to standard output:
//
//   in:  {"id": 7, "eval": "return document.title"}
//   out: @automation {"id":7,"ok":true,"value":"Parvel"}
//        @automation {"id":7,"ok":false,"error":"…"}
//
// Answers carry a prefix, so a driver can tell them from anything else on standard output.

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace parvel::host {

enum class Automation { Off, StandardStreams };

inline constexpr const char* kAutomationPrefix = "@automation ";
// With automation on, every request to the app's own origin is written to standard error
// behind this prefix (the path only).
inline constexpr const char* kAutomationRequestPrefix = "@request ";

class DesktopAutomation {
public:
    // Starts reading standard input. `inputClosed` runs once when it ends: the driver has gone.
    DesktopAutomation(WebKitWebView* view, std::function<void()> inputClosed);
    ~DesktopAutomation();
    DesktopAutomation(const DesktopAutomation&) = delete;
    DesktopAutomation& operator=(const DesktopAutomation&) = delete;

    struct Channel;

private:
    // Shared with callbacks still in flight, which find it gone once the window has closed.
    std::shared_ptr<Channel> channel_;
};

} // namespace parvel::host
