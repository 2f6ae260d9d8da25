// Local search over 100,000 cached threads (subjects, participants, latest snippets): the time
// to the first screen of results (the first 100 matches in list order) and to every match, for a
// one-word query, an operator query and a Dutch phrase translated first. Target: under 20 ms to
// first results.

#include "bench/bench_mailbox.hpp"
#include "mail/search_query.hpp"
#include "mail/search_translation.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace parvel;

const std::vector<mail::Thread>& hundredThousand() {
    static const auto threads = bench::generatedThreads(100'000);
    return threads;
}

const core::Instant kNow = core::instantFromEpochMillis(1'765'000'000'000);

std::size_t scan(const mail::SearchQuery& query, std::size_t enough) {
    std::size_t found = 0;
    const mail::SearchMatcher matcher(query, kNow);
    for (const auto& t : hundredThousand()) {
        if (matcher.matches(t, nullptr) && ++found >= enough)
            break;
    }
    return found;
}

void run(benchmark::State& state, const std::string& typed, bool translate, std::size_t enough) {
    hundredThousand();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto text = translate ? mail::translateSearchPhrase(typed).dsl : typed;
        found = scan(mail::parseSearchQuery(text), enough);
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
}

constexpr std::size_t kFirstScreen = 100;
constexpr std::size_t kAll = SIZE_MAX;

void BM_OneWordFirstResults(benchmark::State& s) {
    run(s, "offerte", false, kFirstScreen);
}
void BM_OneWordAllMatches(benchmark::State& s) {
    run(s, "offerte", false, kAll);
}
void BM_OperatorFirstResults(benchmark::State& s) {
    run(s, "from:jeroen has:attachment", false, kFirstScreen);
}
void BM_OperatorAllMatches(benchmark::State& s) {
    run(s, "from:jeroen has:attachment", false, kAll);
}
void BM_DutchPhraseFirstResults(benchmark::State& s) {
    run(s, "van jeroen met bijlage", true, kFirstScreen);
}
void BM_DutchPhraseAllMatches(benchmark::State& s) {
    run(s, "van jeroen met bijlage", true, kAll);
}
BENCHMARK(BM_OneWordFirstResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWordAllMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperatorFirstResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperatorAllMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DutchPhraseFirstResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DutchPhraseAllMatches)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
