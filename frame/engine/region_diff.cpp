#include "frame/engine/region_diff.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace parvel::frame {
namespace {

bool sameLayout(const std::vector<Region>& a, const std::vector<Region>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Region& x, const Region& y) { return x.id == y.id; });
}

std::string_view markupOf(const Region& region, const RegionBlock& block) {
    return std::string_view(region.html).substr(block.begin, block.end - block.begin);
}

// The region as parts: the markup between blocks as it is, each block either named (the client
// holds it from `sent`) or sent with its key. A key drawn twice is plain markup the second time.
std::vector<RegionPart> partsOf(const Region& next, const Region* sent) {
    std::unordered_map<std::string_view, std::string_view> held;
    if (sent)
        for (const auto& block : sent->blocks)
            held.emplace(block.key, markupOf(*sent, block));
    std::unordered_set<std::string_view> drawn;
    std::vector<RegionPart> parts;
    std::string between;
    std::size_t at = 0;
    for (const auto& block : next.blocks) {
        if (block.begin < at || block.end < block.begin || block.end > next.html.size())
            continue; // not a stretch of this markup: it stays in the plain text around it
        const auto markup = markupOf(next, block);
        between.append(next.html, at, block.begin - at);
        at = block.end;
        if (!drawn.insert(block.key).second) {
            between.append(markup);
            continue;
        }
        if (!between.empty())
            parts.push_back({std::exchange(between, {}), {}, false});
        const auto it = held.find(block.key);
        if (it != held.end() && it->second == markup)
            parts.push_back({{}, block.key, true});
        else
            parts.push_back({std::string(markup), block.key, false});
    }
    between.append(next.html, at);
    if (!between.empty())
        parts.push_back({std::move(between), {}, false});
    return parts;
}

// What goes out for a region: its parts when it has blocks, else its markup.
Region sendable(const Region& next, const Region* sent) {
    Region out{next.id, {}, {}, {}};
    if (next.blocks.empty())
        out.html = next.html;
    else
        out.parts = partsOf(next, sent);
    return out;
}

} // namespace

void RegionDiff::diff(std::vector<Region>&& next, Patch& patch) {
    if (!sameLayout(sent_, next) || sent_.empty()) {
        std::vector<std::string> order;
        order.reserve(next.size());
        for (const auto& r : next) {
            order.push_back(r.id);
            patch.regions.push_back(sendable(r, nullptr));
        }
        patch.layout = std::move(order);
        sent_ = std::move(next);
        return;
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].html == sent_[i].html)
            continue;
        patch.regions.push_back(sendable(next[i], &sent_[i]));
        sent_[i] = std::move(next[i]);
    }
}

} // namespace parvel::frame
