#include "mail/server_search.hpp"

#include "core/attempt.hpp"

#include "core/log.hpp"
#include "mail/friendly_error.hpp"

namespace parvel::mail {
namespace {

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// A named coroutine holding its provider by value: the provider may be swapped meanwhile.
core::Task<std::vector<Thread>> searchWith(std::shared_ptr<MailProvider> provider,
                                           std::string text) {
    SearchOptions options;
    options.limit = kServerSearchLimit;
    auto searching = provider->searchThreads(std::move(text), options);
    co_return co_await std::move(searching);
}

} // namespace

ServerSearch::ServerSearch(ThreadCache& cache) : cache_(cache) {}

ServerSearchView ServerSearch::read(const std::string& text) {
    ServerSearchView view;
    const auto chosen = cache_.providers().choose();
    if (characterCount(text) < kServerSearchMinChars || !chosen.available || !chosen.provider ||
        !chosen.provider->offers(OptionalOperation::SearchThreads))
        return view;
    view.asked = true;
    forgetOldAnswers();
    const QueryKey key{std::string(query_name::kMailSearch), cache_.activeAccountId(), text};
    auto& entry = entries_[key];
    const auto now = cache_.scheduler().now();
    const bool fresh = entry.hasData && !entry.stale && now - entry.updatedAt < freshnessOf(key);
    if (!fresh && !entry.fetching) {
        entry.fetching = true;
        // Started after this read: a read happens while drawing, which must not change state.
        const auto generation = ++entry.generation;
        cache_.scheduler().post(tasks_.guard(
            [this, key, text, generation] { tasks_.spawn(fetch(key, text, generation)); }));
    }
    view.fetching = entry.fetching;
    view.error = entry.error;
    view.hits.reserve(entry.hits.size());
    for (const auto& hit : entry.hits)
        view.hits.push_back(&hit);
    return view;
}

// Every text that rested while typing leaves an answer; the old ones are of no use.
void ServerSearch::forgetOldAnswers() {
    if (entries_.size() < kServerSearchKept)
        return;
    const auto now = cache_.scheduler().now();
    std::erase_if(entries_, [&](const auto& item) {
        const auto& [key, entry] = item;
        return !entry.fetching && now - entry.updatedAt >= freshnessOf(key);
    });
}

void ServerSearch::invalidate() {
    for (auto& [key, entry] : entries_)
        entry.stale = true;
    subscribers_.notify();
}

core::Task<void> ServerSearch::fetch(QueryKey key, std::string text, std::uint64_t generation) {
    auto searching = core::attempt(searchWith(cache_.providers().choose().provider, text));
    auto found = co_await std::move(searching);
    std::vector<Thread> hits;
    std::string error;
    if (found) {
        hits = std::move(*found);
    } else {
        error = friendlyErrorMessage(found.error(), "Zoeken op de server mislukt");
        core::logWarn("[parvel] server-zoeken mislukt: " + error);
    }
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation)
        co_return;
    auto& entry = it->second;
    entry.fetching = false;
    entry.error = error;
    if (error.empty()) {
        entry.hits = std::move(hits);
        entry.hasData = true;
        entry.stale = false;
    }
    // A failure still counts as an answer for the freshness time: asking again at every draw
    // would flood a backend that is down.
    entry.updatedAt = cache_.scheduler().now();
    if (!error.empty()) {
        entry.hits.clear();
        entry.hasData = true;
        entry.stale = false;
    }
    subscribers_.notify();
}

} // namespace parvel::mail
