// The text functions run over every mail the reading pane opens and every mail sent, so a long
// thread with its quoted history must stay far below a frame: target < 2 ms for 100 KB.

#include "reminders/find_time_phrases.hpp"
#include "reminders/reply_expectation.hpp"
#include "reminders/time_phrase.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace parvel::reminders;

// One reply of a business thread, as it appears again and again in quoted history; each reply
// gets its own date line.
constexpr std::string_view kReply =
    "> Hoi Marieke,\n"
    ">\n"
    "> Dank voor je bericht van gisteren. Ik heb de offerte intern besproken met de afdeling\n"
    "> inkoop en we zijn het eens over de meeste punten. Over de levertermijn van de tweede\n"
    "> fase twijfelen we nog: de planning gaat uit van oplevering in week 23, maar het team\n"
    "> van Pieter zit dan midden in de migratie van het magazijnsysteem. Bijgaand de\n"
    "> aangepaste planning met de mijlpalen zoals wij die zien. Vrijdag om 14:00 hebben we\n"
    "> intern overleg; daarna weet ik meer over het budget voor het derde kwartaal.\n"
    ">\n"
    "> De facturen van maart en april zijn inmiddels betaald, de creditnota van 3/4 is\n"
    "> verwerkt. Het contract loopt tot 31 december, daarna gaan we over op de nieuwe\n"
    "> raamovereenkomst die juridisch nog wordt bekeken. Ik verwacht hun advies uiterlijk\n"
    "> 15 juni.\n"
    ">\n"
    "> Met vriendelijke groet,\n"
    "> Jan de Vries\n"
    "> Teamleider inkoop | Voorbeeld B.V. | +31 20 123 45 67\n"
    ">\n";

std::string mailText(std::size_t bytes) {
    std::string text =
        "Hoi Jan,\n\nHierbij de definitieve versie van de planning. De workshop staat nu op "
        "dinsdag 9u30 in Utrecht, de evaluatie volgt in de week van 22 juni.\n\n"
        "Groet,\nMarieke\n\n";
    for (int n = 0; text.size() < bytes; ++n) {
        text += "Op " + std::to_string(1 + n % 28) + " mei 2026 om " + std::to_string(8 + n % 10) +
                ":15 schreef Jan de Vries <jan.devries@example.nl>:\n";
        text += kReply;
    }
    text.resize(bytes);
    return text;
}

void useAmsterdamTime() {
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
}

void FindTimePhrasesAndExpectsReply100KB(benchmark::State& state) {
    useAmsterdamTime();
    const std::string text = mailText(100 * 1024);
    const auto now = systemNow();
    for (auto _ : state) {
        benchmark::DoNotOptimize(findTimePhrases(text, now));
        benchmark::DoNotOptimize(expectsReply(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FindTimePhrasesAndExpectsReply100KB)->Unit(benchmark::kMillisecond);

void FindTimePhrases100KB(benchmark::State& state) {
    useAmsterdamTime();
    const std::string text = mailText(100 * 1024);
    const auto now = systemNow();
    for (auto _ : state)
        benchmark::DoNotOptimize(findTimePhrases(text, now));
}
BENCHMARK(FindTimePhrases100KB)->Unit(benchmark::kMillisecond);

void ExpectsReply100KB(benchmark::State& state) {
    const std::string text = mailText(100 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(expectsReply(text));
}
BENCHMARK(ExpectsReply100KB)->Unit(benchmark::kMillisecond);

// Hostile input must cost time in proportion to its length: the complexity fit printed for
// these should read O(N), never O(N^2).
std::string hostile(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    out.resize(bytes);
    return out;
}

constexpr std::string_view kHostilePieces[] = {
    "vanavond om 9 24/7 1-1-1-1-",     // day parts, idiom pairs, number runs
    "vandaag de dag 2024-05-12-2017-", // idioms and ISO chains
    "kwart voor half ",                // the clock words, never closed
    "om om om 12:",                    // fillers before a time that never comes
};

void FindTimePhrasesHostile(benchmark::State& state) {
    useAmsterdamTime();
    const auto now = systemNow();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> texts;
    for (auto piece : kHostilePieces)
        texts.push_back(hostile(piece, size));
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize(findTimePhrases(text, now));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(FindTimePhrasesHostile)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void ParseTimePhraseHostile(benchmark::State& state) {
    useAmsterdamTime();
    const auto now = systemNow();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> phrases;
    for (auto piece : kHostilePieces)
        phrases.push_back(hostile(piece, size));
    for (auto _ : state)
        for (const auto& phrase : phrases)
            benchmark::DoNotOptimize(parseTimePhrase(phrase, now));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseTimePhraseHostile)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
