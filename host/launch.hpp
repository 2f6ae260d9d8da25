#pragma once
// The interface's entries on the command line:
//   parvel [--profile DIR] [--backend URL] [--web-login URL] [--snapshot FILE] [--size WxH]
//       the window (serve mode when there is no display)
//   parvel serve [--port 5175] [--host 127.0.0.1] [--allow-network] [--key-file FILE]
//                [--profile DIR] [--backend URL]
//       the interface for a browser, at the printed address with its key
// --backend replaces the build's backend address, --web-login the build's web sign-in page, for
// tests and development. --automation is for
// tests only: it lets standard input drive the window (see desktop_automation.hpp).

#include <string>
#include <vector>

namespace parvel::host {

// Runs the window or serve mode as the arguments say; returns the process exit code.
int runInterface(const std::vector<std::string>& args);

inline constexpr const char* kInterfaceUsage =
    "       parvel [--profile MAP] [--backend URL] [--web-login URL]\n"
    "              [--snapshot BESTAND.png] [--size 1280x832]\n"
    "       parvel serve [--port 5175] [--host 127.0.0.1] [--allow-network]\n"
    "                    [--key-file BESTAND] [--profile MAP] [--backend URL]\n"
    "       parvel --automation ...   alleen voor tests: het venster luistert naar\n"
    "                                 scripts op standaardinvoer\n"
    "       parvel serve --test-clock ... alleen voor tests: de pagina mag de klok\n"
    "                                 vooruitzetten\n";

} // namespace parvel::host
