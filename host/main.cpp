// The parvel executable: the desktop app, and the command-line entries beside it.

#include "host/app_identity.hpp"
#include "host/launch.hpp"
#include "host/text_command.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints both the interface usage and the text-command usage on stderr.
void printUsage() {
    std::fputs("Gebruik:\n", stderr);
    std::fputs(parvel::host::kInterfaceUsage, stderr);
    std::fputs(parvel::host::kTextUsage, stderr);
}

} // namespace

// Only the first argument selects --help, --version or the text command; anything else, including
// no arguments at all, goes to runInterface, which parses the whole list.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        printUsage();
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::printf("parvel %s\n", parvel::host::kAppVersion);
        return 0;
    }
    if (!args.empty() && args[0] == "text")
        return parvel::host::runTextCommand(args);
    return parvel::host::runInterface(args);
}
