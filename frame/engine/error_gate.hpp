#pragma once
// What the whole window shows when drawing a screen fails, and the console line for it.

#include <string>
#include <string_view>

namespace parvel::frame {

inline constexpr std::string_view kReloadCommand = "app.reload";
inline constexpr std::string_view kErrorRegion = "error";

// The card: heading, advice, the message in a scrolling monospace block and "Herladen".
std::string renderErrorCard(std::string_view message);
// "[Parvel] AppErrorBoundary caught: <message>" and, on the next line, where drawing was.
void logRenderFailure(std::string_view message, std::string_view where);

} // namespace parvel::frame
