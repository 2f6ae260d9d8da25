#pragma once
// `parvel text <function> …`: runs one of the pure text functions on a text and prints its
// result as one JSON object, for debugging, scripts and acceptance checks. Needs no display.

#include <string>
#include <vector>

namespace parvel::host {

// `args` starts with "text". Exit code 0 when the function ran (its verdict is in the JSON),
// 2 for bad arguments, with a message on standard error.
int runTextCommand(const std::vector<std::string>& args);

inline constexpr const char* kTextUsage =
    "       parvel text <functie> [--now ISO-8601] [--locale nl|en] [tekst…]   (parvel text "
    "--help)\n";

} // namespace parvel::host
