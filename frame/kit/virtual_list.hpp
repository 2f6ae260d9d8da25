#pragma once
// A list of thousands of entries that draws only what is in view: the page reports the
// scroller's position and height (data-scroll), the list draws the entries that cover it plus
// an overscan on each edge between two spacers, and every drawn entry reports its measured
// height (data-measure), which replaces its estimate from then on. Entries are known by a
// stable key, so measured heights and the page's elements follow an entry when the list
// around it changes. Positions are kept in a Fenwick tree, so a scroll step, a measurement or
// "which entry is at this offset" costs O(log n) whatever the length. A new list is matched
// against the old one in order, so one that differs by a few entries (a thread archived, a
// page appended) keeps every other entry's key and height without copying or hashing them.
//
//     VirtualList list_{engine, {.name = "threads", .overscan = 8}};
//     list_.setEntries(std::move(entries));              // key + estimated height each
//     list_.render(out, [&](Canvas& out, std::size_t i) { drawRow(out, i); });
//     list_.scrollIntoView(selectedIndex);               // least movement

#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace parvel::frame::kit {

struct VirtualEntry {
    std::string key;
    int estimate = 84; // px, until the page measures it
};

// An entry as handed to setEntryViews: the list copies the key only when it did not hold it yet.
struct VirtualEntryRef {
    std::string_view key;
    int estimate = 84;
};

struct VirtualListOptions {
    std::string_view name;           // the commands "<name>.scroll" and "<name>.size"
    std::size_t overscan = 8;        // entries drawn beyond each edge
    int initialViewportHeight = 900; // until the page's first report
    std::string_view className = {};
    std::string_view label = {};
};

class VirtualList {
public:
    using DrawEntry = std::function<void(Canvas& out, std::size_t index)>;

    VirtualList(Engine& engine, const VirtualListOptions& options);

    // Replaces the entries. Heights measured before are kept for keys still present. The views
    // need to live only for the call.
    void setEntries(const std::vector<VirtualEntry>& entries);
    void setEntryViews(std::span<const VirtualEntryRef> entries);
    // Takes out the entries at `indices` (ascending), keeping every other entry as it was: what a
    // view does when it knows exactly which entries left, instead of handing over the whole list.
    void eraseEntries(std::span<const std::size_t> indices);
    std::size_t size() const { return entries_.size(); }
    const VirtualEntry& entry(std::size_t index) const { return entries_[index]; }

    void render(Canvas& out, const DrawEntry& draw) const;

    // The drawn window [first, last) for the current position.
    struct Window {
        std::size_t first = 0;
        std::size_t last = 0;
        bool operator==(const Window&) const = default;
    };
    Window window() const;
    // The page has reported the scroller's height and measured every drawn entry: the window
    // no longer moves by itself (the page reads it as data-settled).
    bool settled() const;

    // Puts an entry in view: at the top, or with the least movement (nothing when it already is).
    void scrollTo(std::size_t index);
    void scrollIntoView(std::size_t index);

    // What the page reported (tests and benchmarks call these as the page would).
    void scrolled(std::int64_t top, std::int64_t viewportHeight);
    void measured(std::string_view key, int height);

    std::int64_t scrollTop() const { return scrollTop_; }
    std::int64_t totalHeight() const { return prefix(entries_.size()); }
    std::int64_t offsetOf(std::size_t index) const { return prefix(index); }
    // The entry covering `offset` px from the top (the last one past the end).
    std::size_t indexAt(std::int64_t offset) const;

private:
    void rebuildTree();
    std::vector<std::size_t> indicesOfKey(std::string_view key) const;
    void setMeasuredHeight(std::size_t index, int height);
    void add(std::size_t index, std::int64_t delta);
    std::int64_t prefix(std::size_t count) const;
    // `onlyFrom` >= 0: a correction of the page's last reported place, which the page skips
    // when the user has scrolled since (see ScrollCommand).
    void moveTo(std::int64_t top, std::int64_t onlyFrom = -1);
    std::string scrollerSelector() const;

    Engine& engine_;
    std::string name_;
    std::string scrollName_;
    std::string sizeName_;
    std::string className_;
    std::string label_;
    std::size_t overscan_;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };

    std::vector<VirtualEntry> entries_;
    std::vector<int> heights_;
    std::vector<char> measured_;     // whether heights_[i] came from the page
    std::vector<std::int64_t> tree_; // Fenwick tree over heights_, 1-based
    // Every height the page reported, also for keys that left the list (they may come back).
    std::unordered_map<std::string, int, KeyHash, std::equal_to<>> measuredByKey_;
    std::int64_t scrollTop_ = 0;
    std::int64_t viewportHeight_;
    bool viewportReported_ = false;
    HandlerRegistration onScroll_;
    HandlerRegistration onSize_;
};

} // namespace parvel::frame::kit
