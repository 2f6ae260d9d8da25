// The mail body pipeline (tracker stripping, link rewriting, the document) runs on every mail a
// user opens: target < 5 ms for a 200 KB newsletter. Bodies come from the stand-in backend's
// seed generator: newsletters with tracking pixels and links, conversations with quoted history.

#include "backend/seed/mailbox_generator.hpp"
#include "core/html_tree.hpp"
#include "reading/body_document.hpp"
#include "reading/tracker_report.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using namespace parvel;

// Mails without an HTML body are skipped. With newslettersOnly set, only mails labelled as
// newsletters are kept.
std::vector<std::string> seedBodies(bool newslettersOnly) {
    backend::seed::MailboxSpec spec;
    spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
    spec.threadCount = 400;
    spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
    // 90 days in milliseconds.
    spec.span = core::Millis{90LL * 24 * 3600 * 1000};
    std::vector<std::string> bodies;
    for (const auto& thread : backend::seed::generateMailbox(spec)) {
        for (const auto& stored : thread.mails) {
            const auto& mail = stored.mail;
            if (mail.bodyHtml.empty())
                continue;
            const bool newsletter = std::find(mail.labels.begin(), mail.labels.end(),
                                              mail::kLabelNewsletter) != mail.labels.end();
            if (!newslettersOnly || newsletter)
                bodies.push_back(mail.bodyHtml);
        }
    }
    return bodies;
}

// A 200 KB newsletter: the seed's newsletter bodies strung together, as long digests are.
const std::string& newsletter200k() {
    // The body is built once. A head with a style block is prepended and parts are appended until
    // it reaches 200 KiB, so the closing tags push it slightly past that. With no newsletter
    // bodies, a placeholder paragraph repeats.
    static const std::string body = [] {
        auto parts = seedBodies(true);
        std::string out =
            "<html><head><style>td{padding:8px} .hd{font-size:20px}</style></head><body>";
        for (std::size_t i = 0; out.size() < 200 * 1024; ++i)
            out += parts.empty() ? std::string("<p>nieuws</p>") : parts[i % parts.size()];
        return out + "</body></html>";
    }();
    return body;
}

// Total input bytes are summed once, so SetBytesProcessed reports throughput over every body of
// each iteration.
void runPipeline(benchmark::State& state, const std::vector<std::string>& bodies) {
    const reading::BodyDocumentOptions options{reading::TrackerBlocking::On, reading::Theme::Light,
                                               reading::UnresolvedCid::Remove};
    std::size_t bytes = 0;
    for (const auto& b : bodies)
        bytes += b.size();
    for (auto _ : state) {
        for (const auto& body : bodies) {
            // Each body is built into a document and separately run through tracker counting on
            // the raw markup, and both steps are timed.
            auto document = reading::buildBodyDocument(body, options);
            benchmark::DoNotOptimize(document);
            auto report = reading::countTrackers(body, "");
            benchmark::DoNotOptimize(report);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_SeedMailbox(benchmark::State& state) {
    // The static keeps the 400-thread mailbox from being generated again on each run of this
    // benchmark.
    static const auto bodies = seedBodies(false);
    runPipeline(state, bodies);
}
BENCHMARK(BM_SeedMailbox)->Unit(benchmark::kMillisecond);

void BM_Newsletter200KB(benchmark::State& state) {
    // The vector holds a single element, the shared 200 KiB body.
    runPipeline(state, {newsletter200k()});
}
BENCHMARK(BM_Newsletter200KB)->Unit(benchmark::kMillisecond);

void BM_Newsletter200KBWithoutBlocking(benchmark::State& state) {
    // Blocking is off and there is no tracker count, so the gap to BM_Newsletter200KB shows what
    // those two steps add.
    const reading::BodyDocumentOptions options{reading::TrackerBlocking::Off, reading::Theme::Light,
                                               reading::UnresolvedCid::Remove};
    for (auto _ : state) {
        auto document = reading::buildBodyDocument(newsletter200k(), options);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * newsletter200k().size()));
}
BENCHMARK(BM_Newsletter200KBWithoutBlocking)->Unit(benchmark::kMillisecond);

// The parse alone, both ways: the fast parser the pipeline uses, and the full parser it falls
// back to for markup the fast one declines.
void parseDocument(benchmark::State& state, core::HtmlParserChoice parser) {
    // Only the parse is timed, with no rewriting or document building.
    for (auto _ : state) {
        auto document = core::parseHtmlDocument(newsletter200k(), parser);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * newsletter200k().size()));
}

void BM_ParseNewsletter200KB(benchmark::State& state) {
    // Automatic lets the parser be picked for the markup; the next benchmark forces the full
    // parser on the same body.
    parseDocument(state, core::HtmlParserChoice::Automatic);
}
BENCHMARK(BM_ParseNewsletter200KB)->Unit(benchmark::kMillisecond);

void BM_ParseNewsletter200KBFullParser(benchmark::State& state) {
    parseDocument(state, core::HtmlParserChoice::FullParser);
}
BENCHMARK(BM_ParseNewsletter200KBFullParser)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
