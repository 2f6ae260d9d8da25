#pragma once
// Commands the engine sends for the client to run after a patch is applied: the things a
// re-render cannot say (focus, caret, scroll, a field edit that must keep native undo).

#include "core/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parvel::frame {

enum class SelectMode { None, All, CaretEnd };

// Focuses the first element matching `selector`; retries on the next display frames while it
// does not exist yet (a field that appears with the same patch may still be laid out).
struct FocusCommand {
    std::string selector;
    SelectMode select = SelectMode::None;
    int retryFrames = 0;
    core::Millis delay{0};
};

struct BlurCommand {
    std::string selector;
};

enum class ScrollMode { Nearest, Start, Center };
enum class ScrollBehavior { Instant, Smooth };

// Scrolls an element into view, or (with `top`) sets a scroller's offset: the engine computes
// offsets for rows outside the rendered window of a virtual list.
struct ScrollCommand {
    std::string selector;
    ScrollMode mode = ScrollMode::Nearest;
    ScrollBehavior behavior = ScrollBehavior::Instant;
    std::int64_t top = -1; // < 0: scroll the element into view instead
    // >= 0: applied only while the scroller is still at this offset. A correction computed from
    // the engine's last report must not undo a scroll the user made since.
    std::int64_t onlyFrom = -1;
};

// An engine-side edit of a controlled field. Offsets count UTF-16 code units, as the client
// reports them. The client applies it only while the field is still at `baseSeq`, so text the
// user typed meanwhile is never overwritten and the caret never jumps.
struct FieldEdit {
    std::string bind;
    std::uint64_t baseSeq = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
};

// Reloads the page: the surface starts a fresh run of the interface.
struct ReloadCommand {};

// Opens an address outside the application (a browser tab in serve mode).
struct OpenWindowCommand {
    std::string url;
};

// Navigates the whole view to another page (the provider sign-in of a mailbox connection) after
// `afterFrames` display frames, so what the same patch drew is on screen before the view leaves.
struct NavigateCommand {
    std::string url;
    int afterFrames = 2;
};

// Registers the offline script ("/sw.js") once the page has loaded; a failure is ignored.
struct RegisterOfflineScriptCommand {};

enum class Waveform { Sine, Triangle };

// One synthesised note, scheduled on the audio output's own clock: it starts `offset` seconds
// after the command arrives, glides exponentially from `frequency` to `endFrequency` (when
// given) over `duration`, rises linearly to `peak` within `attack`, decays exponentially to
// 0.001 at the end of `duration` and stops 0.02 s later.
struct Tone {
    double offset = 0;
    double duration = 0.04;
    Waveform wave = Waveform::Sine;
    double frequency = 440;
    std::optional<double> endFrequency;
    double peak = 0.1;
    double attack = 0.01;
};

// Plays the notes together as one sound. Without audio output nothing happens; failures are
// ignored by the client.
struct PlayTonesCommand {
    std::vector<Tone> tones;
};

using ClientCommand = std::variant<FocusCommand, BlurCommand, ScrollCommand, FieldEdit,
                                   ReloadCommand, OpenWindowCommand, NavigateCommand,
                                   RegisterOfflineScriptCommand, PlayTonesCommand>;

} // namespace parvel::frame
