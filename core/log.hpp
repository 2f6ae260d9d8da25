#pragma once
// Console logging in the product's form: every line starts with "[parvel] ".
// There are no log files; lines go to standard error unless a test installs a sink.

#include <functional>
#include <string_view>

namespace parvel::core {

enum class LogLevel { Info, Warning, Error };

// Writes "[parvel] <message>" (or the message as it stands when it already starts with a
// bracketed product word, such as "[Parvel] AppErrorBoundary caught: …").
void logLine(LogLevel level, std::string_view message);
inline void logInfo(std::string_view message) { logLine(LogLevel::Info, message); }
inline void logWarn(std::string_view message) { logLine(LogLevel::Warning, message); }
inline void logError(std::string_view message) { logLine(LogLevel::Error, message); }

// Replaces where lines go (tests capture them); an empty function restores standard error.
using LogSink = std::function<void(LogLevel, std::string_view line)>;
void setLogSink(LogSink sink);

} // namespace parvel::core
