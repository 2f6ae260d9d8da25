#pragma once
// Taking a few known positions out of a long vector: one pass that closes the gaps, so each
// survivor after the first gap moves once and nothing before it moves at all.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace parvel::core {

// `indices` ascending, without repeats, each below items.size().
template <class T> void eraseIndices(std::vector<T>& items, std::span<const std::size_t> indices) {
    if (indices.empty())
        return;
    std::size_t write = indices.front();
    std::size_t next = 0;
    for (std::size_t read = indices.front(); read < items.size(); ++read) {
        if (next < indices.size() && indices[next] == read) {
            ++next;
            continue;
        }
        items[write++] = std::move(items[read]);
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(write), items.end());
}

} // namespace parvel::core
