#include "frame/engine/region_diff.hpp"

#include <algorithm>

namespace parvel::frame {
namespace {

bool sameLayout(const std::vector<Region>& a, const std::vector<Region>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Region& x, const Region& y) { return x.id == y.id; });
}

} // namespace

void RegionDiff::diff(std::vector<Region>&& next, Patch& patch) {
    if (!sameLayout(sent_, next) || sent_.empty()) {
        std::vector<std::string> order;
        order.reserve(next.size());
        for (const auto& r : next)
            order.push_back(r.id);
        patch.layout = std::move(order);
        patch.regions = next;
        sent_ = std::move(next);
        return;
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].html == sent_[i].html)
            continue;
        patch.regions.push_back(next[i]);
        sent_[i].html = std::move(next[i].html);
    }
}

} // namespace parvel::frame
