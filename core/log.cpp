/*
 * Builds console log lines that carry the product tag once and hands them either to the installed
 * sink or to standard error. The sink is a single process-wide function that setLogSink replaces.
 */
#include "core/log.hpp"

#include <cstdio>
#include <string>

namespace parvel::core {
namespace {

// A function-local static is built on first use, so logging works even from the constructors of
// other static objects.
LogSink& sink() {
    static LogSink instance;
    return instance;
}

bool startsWithProductTag(std::string_view message) {
    return message.starts_with("[parvel]") || message.starts_with("[Parvel]");
}

} // namespace

void logLine(LogLevel level, std::string_view message) {
    std::string line;
    // A message that already starts with a bracketed tag in either capitalisation is kept as it
    // is, so it is never tagged twice.
    if (!startsWithProductTag(message)) line = "[parvel] ";
    line.append(message);
    if (sink()) {
        sink()(level, line);
        return;
    }
    // The newline is added only for standard error; a sink receives the line without it.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void setLogSink(LogSink newSink) { sink() = std::move(newSink); }

} // namespace parvel::core
