// Building the outgoing message for a long mail: 100 KB of typed text, a designed signature with
// a logo, and a 10 MB attachment. Targets: under 50 ms per message, and extra peak memory under
// three times the attachment's size (the file itself is held by the composer already).
// Typing in the composer window: engine time per keystroke in a 20,000-character body (target
// under 1 ms) and the bytes sent back to the page for it.

#include "bench/bench_host.hpp"
#include "compose/compose_attachments.hpp"
#include "compose/outgoing_bodies.hpp"
#include "compose/ui/composers.hpp"
#include "core/local_database.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/protocol.hpp"
#include "mail/provider_choice.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

// Heap use counted at every allocation: resident-size figures cannot see a peak that reuses
// memory an earlier round freed.
namespace {
// liveBytes holds the bytes currently allocated through the operator new below. peakBytes is their
// high-water mark, which the attachment benchmark resets at the start of each round.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
// The header holds the block's size. Its max_align_t width keeps the returned pointer as aligned
// as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);
} // namespace

// Each allocation takes size plus the header from malloc, stores the size in the header, adds it
// to liveBytes and raises peakBytes if the new total is higher.
void* operator new(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const auto now = liveBytes.fetch_add(size) + size;
    // On failure, compare_exchange_weak reloads peak. For example, with a peak of 100 and now at
    // 150 it stores 150; if another thread stored 200 first, the reload gives 200 and the loop
    // ends.
    for (auto peak = peakBytes.load(); now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
    return block + kHeader;
}
// The blocks come from malloc in the operator new above, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (!p)
        return;
    // This steps back over the header to read the size operator new stored, so the subtraction
    // matches the addition exactly.
    auto* block = static_cast<char*>(p) - kHeader;
    liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}
// The sized form ignores its argument and uses the size recorded in the header.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace parvel;

// 10 × 1024 × 1024 = 10,485,760 bytes.
constexpr std::size_t kAttachmentBytes = 10 * 1024 * 1024;

std::string typedText() {
    std::string text;
    const std::string line = "Beste Bas, hierbij de planning voor <week 12> & de offerte \"A\".\n";
    // Whenever the length mod 4096 is below the line's length, single newlines go in one at a time
    // until it isn't, so each 4096-byte block opens with a run of blank lines. The line itself
    // carries <, > , & and quotes, which an HTML body must escape.
    while (text.size() < 100 * 1024)
        text += text.size() % 4096 < line.size() ? "\n" : line;
    return text;
}

compose::Signature designedSignature() {
    compose::Signature s;
    s.body = "Met vriendelijke groet,\nJij\nBureau Jansen\nT +31 20 123 45 67\nwww.jansen.nl";
    // The logo is a data URL carrying 8,000 base64 characters, used for its size.
    s.logo = "data:image/png;base64," + std::string(8000, 'A');
    s.layout = compose::LogoLayout::LogoLeft;
    s.fontFamily = "georgia";
    return s;
}

std::shared_ptr<const std::string> attachment() {
    // The buffer is built once and handed out by shared_ptr, so every round and every loader call
    // share the same bytes.
    static const auto bytes = [] {
        auto b = std::make_shared<std::string>(kAttachmentBytes, '\0');
        for (std::size_t i = 0; i < b->size(); ++i)
            (*b)[i] = static_cast<char>((i * 2654435761u) >> 11);
        return std::shared_ptr<const std::string>(b);
    }();
    return bytes;
}

mail::OutgoingMessage buildMessage(const std::string& text, const compose::Signature& signature,
                                   mail::SendOptions& options) {
    const auto bodies = compose::buildOutgoingBodies(text, signature, "Mila de Vries");
    // The loader returns the shared buffer whatever path it is given.
    auto prepared = compose::prepareAttachments(
        {{"att-1", "plan.pdf", "application/pdf", static_cast<std::int64_t>(kAttachmentBytes),
          std::nullopt, "/object/plan"}},
        [](std::string_view) { return attachment(); });
    mail::OutgoingMessage message;
    message.to = {{"bas@klant.nl", "Bas"}};
    message.subject = "Planning";
    message.bodyHtml = bodies.html;
    message.bodyText = bodies.text;
    message.attachments = std::move(prepared.metas);
    // Send options go out through the reference parameter; the message keeps only the attachment
    // metas.
    options = std::move(prepared.sendOptions);
    return message;
}

void BM_OutgoingMessageWithLargeAttachment(benchmark::State& state) {
    const auto text = typedText();
    const auto signature = designedSignature();
    // Building the buffer before any round puts its 10 MB into liveBytes before `before` is read,
    // so the file counts as already held and not as extra.
    attachment();
    std::size_t peakExtra = 0;
    for (auto _ : state) {
        const auto before = liveBytes.load();
        // The peak is reset to the live total each round, so peak minus before is this round's
        // extra memory at its highest. The max keeps the worst round.
        peakBytes = before;
        mail::SendOptions options;
        auto message = buildMessage(text, signature, options);
        benchmark::DoNotOptimize(message);
        benchmark::DoNotOptimize(options);
        peakExtra = std::max(peakExtra, peakBytes.load() - before);
    }
    state.counters["peak_extra_MB"] = static_cast<double>(peakExtra) / (1024.0 * 1024.0);
    // For example, 25 MB extra over a 10 MB attachment gives 2.5, under the target of 3.
    state.counters["peak_per_attachment"] =
        static_cast<double>(peakExtra) / static_cast<double>(kAttachmentBytes);
}
BENCHMARK(BM_OutgoingMessageWithLargeAttachment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The bodies are built without the attachment, to separate their cost from the attachment's.
void BM_OutgoingBodiesOnly(benchmark::State& state) {
    const auto text = typedText();
    const auto signature = designedSignature();
    for (auto _ : state)
        benchmark::DoNotOptimize(compose::buildOutgoingBodies(text, signature, "Mila de Vries"));
}
BENCHMARK(BM_OutgoingBodiesOnly)->Unit(benchmark::kMillisecond);

// The composer window open on a 20,000-character body; each event is one more character, sent the
// way the page sends a controlled field's edit.
struct TypingHarness {
    // The outbox database lives in this folder; the destructor removes it.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "parvel-bench-typing";
    core::ManualScheduler clock;
    bench::NoHost host;
    std::size_t patchBytes = 0;
    // Every patch sent to the page adds its length to patchBytes.
    frame::Engine engine{clock, host, [this](std::string text) { patchBytes += text.size(); },
                         frame::Address::parse("/")};
    frame::UiStore ui{nullptr, clock};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    frame::ToastStore toasts{clock};
    mail::AccountStore accounts{nullptr, clock};
    mail::MailProviders providers{clock, ""};
    mail::MailProviderSelector selector{providers, [] { return mail::ProviderChoiceInputs{}; }};
    mail::ThreadCache cache{clock, selector, accounts};
    // These are pointers because the database needs the folder, and the folder is only created in
    // the constructor body, after all members are initialized.
    std::unique_ptr<core::LocalDatabase> outbox;
    std::unique_ptr<compose::PendingSendQueue> queue;
    compose::DraftRepo drafts{nullptr, nullptr};
    std::unique_ptr<compose::ui::Composers> composers;
    // The body starts at 20,000 characters and each keystroke appends one, so after the priming
    // stroke it holds 20,001.
    std::string body = std::string(20'000, 'x');
    std::uint64_t seq = 0;

    TypingHarness() {
        std::filesystem::create_directories(folder);
        outbox = std::make_unique<core::LocalDatabase>(folder / "outbox.sqlite3");
        queue = std::make_unique<compose::PendingSendQueue>(clock, outbox.get(), nullptr, nullptr);
        composers = std::make_unique<compose::ui::Composers>(
            compose::ui::ComposerDeps{engine, ui, settings, toasts, accounts, cache, *queue, drafts,
                                      nullptr},
            nullptr);
        engine.setScreen([this](frame::RegionWriter& out) {
            out.view("composer", composers->modal(), frame::KeyLayer::Dialog);
        });
        // Opening the composer and draining the clock finishes the first render. The priming
        // keystroke means the first timed stroke is not the first edit.
        ui.openComposer();
        clock.runUntilIdle();
        keystroke();
    }
    ~TypingHarness() {
        // The destructor body runs before members are destroyed, so the composers go while the
        // queue and outbox they were given still exist.
        composers.reset();
        std::filesystem::remove_all(folder);
    }
    void keystroke() {
        // The letter cycles through a–z by seq: seq 0 gives 'a' and seq 27 gives 'b'.
        body += static_cast<char>('a' + seq % 26);
        nlohmann::json event{
            {"t", "input"}, {"cmd", "compose.body"}, {"seq", ++seq}, {"value", body}};
        engine.receive(frame::decodeClientMessage(event.dump()));
        // Draining the clock keeps the handler, render, diff and patch inside the timed keystroke.
        clock.runUntilIdle();
    }
};

void BM_KeystrokeInALongBody(benchmark::State& state) {
    TypingHarness h;
    // The counter is zeroed so the opening render and priming keystroke are left out of the
    // per-keystroke average.
    h.patchBytes = 0;
    std::size_t strokes = 0;
    for (auto _ : state) {
        h.keystroke();
        ++strokes;
    }
    state.counters["bytes_to_page_per_keystroke"] =
        static_cast<double>(h.patchBytes) / static_cast<double>(strokes);
}
BENCHMARK(BM_KeystrokeInALongBody)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
