// The writing rules run on every generated or dictated text and the readable text on every
// mail a summary is asked for: targets over 20 MB/s for cleanText and under 5 ms for the
// readable text of a 200 KB newsletter. Bodies come from the stand-in backend's seed generator.

#include "assistant/readable_text.hpp"
#include "assistant/writing_rules.hpp"
#include "backend/seed/mailbox_generator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace parvel;

std::vector<mail::Mail> seedMails() {
    backend::seed::MailboxSpec spec;
    spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
    spec.threadCount = 400;
    spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
    spec.span = core::Millis{90LL * 24 * 3600 * 1000};
    std::vector<mail::Mail> mails;
    for (const auto& thread : backend::seed::generateMailbox(spec))
        for (const auto& stored : thread.mails)
            mails.push_back(stored.mail);
    return mails;
}

const std::vector<mail::Mail>& mails() {
    static const auto all = seedMails();
    return all;
}

void BM_CleanTextSeedMails(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const auto& m : mails())
        bytes += m.bodyText.size();
    for (auto _ : state)
        for (const auto& m : mails()) {
            auto cleaned = assistant::cleanText(m.bodyText);
            benchmark::DoNotOptimize(cleaned);
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CleanTextSeedMails)->Unit(benchmark::kMillisecond);

void BM_ReadableTextSeedMails(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const auto& m : mails())
        bytes += m.bodyText.size() + m.bodyHtml.size();
    for (auto _ : state)
        for (const auto& m : mails()) {
            auto text = assistant::readableText(m);
            benchmark::DoNotOptimize(text);
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadableTextSeedMails)->Unit(benchmark::kMillisecond);

// A 200 KB newsletter with a short text part, so its HTML is read: the seed's newsletters
// strung together, as long digests are (the same body the mail body benchmark uses).
void BM_ReadableTextNewsletter200KB(benchmark::State& state) {
    mail::Mail newsletter;
    newsletter.bodyText = "Nieuwsbrief";
    newsletter.bodyHtml = "<html><head><style>td{padding:8px}</style></head><body>";
    std::vector<std::string> parts;
    for (const auto& m : mails())
        if (std::find(m.labels.begin(), m.labels.end(), mail::kLabelNewsletter) != m.labels.end() &&
            !m.bodyHtml.empty())
            parts.push_back(m.bodyHtml);
    for (std::size_t i = 0; newsletter.bodyHtml.size() < 200 * 1024; ++i)
        newsletter.bodyHtml +=
            parts.empty() ? std::string("<p>nieuws</p>") : parts[i % parts.size()];
    newsletter.bodyHtml += "</body></html>";
    for (auto _ : state) {
        auto text = assistant::readableText(newsletter);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * newsletter.bodyHtml.size()));
}
BENCHMARK(BM_ReadableTextNewsletter200KB)->Unit(benchmark::kMillisecond);

// One long Dutch text of 1 MB: the rules' cost per byte without the per-call start-up.
void BM_CleanTextOneMegabyte(benchmark::State& state) {
    std::string text;
    for (std::size_t i = 0; text.size() < 1024 * 1024; ++i)
        text += mails()[i % mails().size()].bodyText + "\n\n";
    for (auto _ : state) {
        auto cleaned = assistant::cleanText(text);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanTextOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
