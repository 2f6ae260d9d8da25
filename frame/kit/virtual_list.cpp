/*
 * Keeps per-entry keys, heights and measured flags in three parallel vectors, plus a Fenwick tree
 * built over the heights. The engine handlers feed the page's scroll and size reports into
 * `scrolled` and `measured`. `measured` updates one height in the tree and may move the scroller.
 * `window` turns the scroll position into a range of entries, and `render` draws that range
 * between two spacers. Any change to the entries must be followed by `rebuildTree` before a prefix
 * or offset is read, and then by a clamp of the position through `moveTo`.
 */
#include "frame/kit/virtual_list.hpp"

#include "core/erase_indices.hpp"

#include <algorithm>
#include <bit>

namespace parvel::frame::kit {

VirtualList::VirtualList(Engine& engine, const VirtualListOptions& options)
    : engine_(engine), name_(options.name), scrollName_(name_ + ".scroll"),
      sizeName_(name_ + ".size"), className_(options.className), label_(options.label),
      overscan_(options.overscan), viewportHeight_(options.initialViewportHeight) {
    // A report that lacks either number keeps the current value for it.
    onScroll_ = engine_.handle(scrollName_, [this](const Event& e) {
        scrolled(e.number("top").value_or(scrollTop_),
                 e.number("height").value_or(viewportHeight_));
    });
    onSize_ = engine_.handle(sizeName_, [this](const Event& e) {
        // The event argument is the entry key written as data-arg in `render`; a missing or
        // non-positive height is ignored.
        if (auto height = e.number("height"); height && *height > 0)
            measured(e.arg, static_cast<int>(*height));
    });
}

namespace {

// How far ahead a changed list is searched for an entry before it counts as removed, and how
// many removed entries in a row are followed before the rest is matched by key alone.
constexpr std::size_t kLookahead = 16;
constexpr std::size_t kLongestRemoval = 256;

// Looks only at entries [from, from + 16), so a key further ahead counts as not coming.
bool comesSoon(std::span<const VirtualEntryRef> entries, std::size_t from, std::string_view key) {
    const std::size_t end = std::min(entries.size(), from + kLookahead);
    for (std::size_t i = from; i < end; ++i)
        if (entries[i].key == key)
            return true;
    return false;
}

} // namespace

void VirtualList::setEntries(const std::vector<VirtualEntry>& entries) {
    std::vector<VirtualEntryRef> refs;
    refs.reserve(entries.size());
    for (const auto& e : entries)
        refs.push_back({e.key, e.estimate});
    setEntryViews(refs);
}

// Example: old [a, b, c] and new [a, c]. a matches; b is not found in new entries from index 2 on,
// so it is dropped; then c matches and keeps its height.
void VirtualList::setEntryViews(std::span<const VirtualEntryRef> entries) {
    const std::size_t n = entries.size();
    const std::size_t m = entries_.size();
    std::vector<VirtualEntry> next;
    std::vector<int> heights;
    std::vector<char> measured;
    next.reserve(n);
    heights.reserve(n);
    measured.reserve(n);
    // Walks both lists in order: an old entry met again keeps its key and height; one that
    // does not come within the lookahead has left; a new one takes a height measured before.
    std::size_t old = 0;
    std::size_t removedInARow = 0;
    for (std::size_t i = 0; i < n;) {
        const auto& wanted = entries[i];
        if (old < m && entries_[old].key == wanted.key) {
            // Moving the key out of `entries_` is fine because `entries_` is replaced as a whole
            // below.
            next.push_back({std::move(entries_[old].key), wanted.estimate});
            // A matched entry keeps its measured height; an unmeasured one takes the new estimate.
            heights.push_back(measured_[old] ? heights_[old] : wanted.estimate);
            measured.push_back(measured_[old]);
            ++old;
            ++i;
            removedInARow = 0;
            continue;
        }
        // An old entry that does come soon means `wanted` was inserted before it, so `wanted`
        // falls through and is added as new. After 256 drops in a row, every unmatched entry is
        // taken as new until a match resets the count.
        if (old < m && removedInARow < kLongestRemoval &&
            !comesSoon(entries, i + 1, entries_[old].key)) {
            ++old;
            ++removedInARow;
            continue;
        }
        auto known = measuredByKey_.find(wanted.key);
        next.push_back({std::string(wanted.key), wanted.estimate});
        heights.push_back(known != measuredByKey_.end() ? known->second : wanted.estimate);
        measured.push_back(known != measuredByKey_.end());
        ++i;
    }
    entries_ = std::move(next);
    heights_ = std::move(heights);
    measured_ = std::move(measured);
    // The tree must match the new heights before `moveTo` reads `totalHeight`.
    rebuildTree();
    // A shorter list may leave the old position past its end.
    moveTo(scrollTop_, scrollTop_);
    engine_.invalidate();
}

void VirtualList::eraseEntries(std::span<const std::size_t> indices) {
    if (indices.empty())
        return;
    core::eraseIndices(entries_, indices);
    core::eraseIndices(heights_, indices);
    core::eraseIndices(measured_, indices);
    rebuildTree();
    moveTo(scrollTop_, scrollTop_);
    engine_.invalidate();
}

// Builds the tree in O(n): each node adds its own sum into its parent `i + lowbit(i)`. With
// heights 10, 20, 30, 40 the tree is [0, 10, 30, 30, 100].
void VirtualList::rebuildTree() {
    const std::size_t n = entries_.size();
    tree_.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        tree_[i + 1] += heights_[i];
        // `~x + 1` is the two's-complement negation, so `x & -x` is the lowest set bit of x.
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            tree_[parent] += tree_[i + 1];
    }
}

// Measurements come for drawn entries: those are looked for first. A key the list holds twice
// (a thread on two pages of a list that changed while it was paged) is measured for both.
std::vector<std::size_t> VirtualList::indicesOfKey(std::string_view key) const {
    std::vector<std::size_t> found;
    const auto w = window();
    for (std::size_t i = w.first; i < w.last; ++i)
        if (entries_[i].key == key)
            found.push_back(i);
    if (!found.empty())
        return found;
    // Falls back to scanning the whole list, which costs O(n).
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key)
            found.push_back(i);
    return found;
}

// `index` is 0-based, while the tree is 1-based.
void VirtualList::add(std::size_t index, std::int64_t delta) {
    for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1))
        tree_[i] += delta;
}

// Sums the heights of the first `count` entries. With the tree above, prefix(3) reads tree[3] and
// tree[2]: 30 + 30 = 60.
std::int64_t VirtualList::prefix(std::size_t count) const {
    std::int64_t sum = 0;
    for (std::size_t i = std::min(count, entries_.size()); i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

// Descends the tree from the highest power of two. With heights 10, 20, 30, 40 and offset 35:
// tree[4] = 100 is too much; tree[2] = 30 fits, leaving 5; tree[3] = 30 does not. So count is 2,
// and entry 2 (spanning 30 to 60) is returned.
std::size_t VirtualList::indexAt(std::int64_t offset) const {
    const std::size_t n = entries_.size();
    if (n == 0 || offset < 0)
        return 0;
    // The largest count whose heights sum to at most `offset`: that many entries end above it.
    std::size_t count = 0;
    std::int64_t rest = offset;
    for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        const std::size_t next = count + step;
        if (next <= n && tree_[next] <= rest) {
            count = next;
            rest -= tree_[next];
        }
    }
    // An offset at or past the total gives count n, which is clipped to the last entry.
    return std::min(count, n - 1);
}

VirtualList::Window VirtualList::window() const {
    const std::size_t n = entries_.size();
    if (n == 0)
        return {};
    const std::size_t top = indexAt(scrollTop_);
    // The last visible pixel is top + height − 1, so an entry that starts exactly at the bottom
    // edge is not counted. A zero height still covers one pixel.
    const std::size_t bottom = indexAt(scrollTop_ + std::max<std::int64_t>(viewportHeight_, 1) - 1);
    return {top > overscan_ ? top - overscan_ : 0, std::min(n, bottom + 1 + overscan_)};
}

void VirtualList::render(Canvas& out, const DrawEntry& draw) const {
    const auto w = window();
    // The spacers stand in for the undrawn entries above and below, so the scroller's full height
    // stays equal to `totalHeight`.
    const std::string top = "height: " + std::to_string(prefix(w.first)) + "px";
    const std::string bottom = "height: " + std::to_string(totalHeight() - prefix(w.last)) + "px";
    std::string cls = "k-virtual";
    if (!className_.empty())
        cls.append(" ").append(className_);
    out.open("div", {{"class", cls},
                     {"id", name_},
                     {"role", "listbox"},
                     label_.empty() ? core::HtmlAttribute("aria-label", nullptr)
                                    : core::HtmlAttribute("aria-label", label_),
                     {"data-scroll", scrollName_},
                     {"data-count", static_cast<long long>(entries_.size())},
                     {"data-settled", settled() ? "true" : "false"}});
    out.element("div", {{"class", "k-virtual-spacer"}, {"style", top}, {"aria-hidden", "true"}},
                "");
    for (std::size_t i = w.first; i < w.last; ++i) {
        const auto& key = entries_[i].key;
        const std::string id = name_ + "-" + key;
        // Each entry is a block: a scroll step sends the entries that came into view, and the
        // page keeps the others as they are.
        out.beginBlock(id);
        out.open("div", {{"class", "k-virtual-entry"},
                         {"role", "none"},
                         {"id", id},
                         {"data-index", static_cast<long long>(i)},
                         {"data-measure", sizeName_},
                         {"data-arg", key}});
        draw(out, i);
        out.close("div");
        out.endBlock();
    }
    out.element("div", {{"class", "k-virtual-spacer"}, {"style", bottom}, {"aria-hidden", "true"}},
                "");
    out.close("div");
}

// Until the page has reported a viewport height, the window rests on the initial guess and cannot
// be settled.
bool VirtualList::settled() const {
    if (!viewportReported_)
        return false;
    const auto w = window();
    for (std::size_t i = w.first; i < w.last; ++i)
        if (!measured_[i])
            return false;
    return true;
}

// A negative top is clipped to 0; a non-positive height keeps the previous one and does not count
// as a report.
void VirtualList::scrolled(std::int64_t top, std::int64_t viewportHeight) {
    scrollTop_ = std::max<std::int64_t>(0, top);
    if (viewportHeight > 0) {
        viewportHeight_ = viewportHeight;
        viewportReported_ = true;
    }
}

// Records the height even for a key not in the list, so that `setEntryViews` can give it back if
// the key returns.
void VirtualList::measured(std::string_view key, int height) {
    if (auto known = measuredByKey_.find(key); known != measuredByKey_.end())
        known->second = height;
    else
        measuredByKey_.emplace(std::string(key), height);
    for (const std::size_t index : indicesOfKey(key))
        setMeasuredHeight(index, height);
}

// Marks the entry measured even when its height matches the estimate.
void VirtualList::setMeasuredHeight(std::size_t index, int height) {
    measured_[index] = 1;
    const int delta = height - heights_[index];
    if (delta == 0)
        return;
    // Read before the update: the entry must end at or above the current top. Example: an entry
    // ending at 300 grows by 40 while the top is at 500; the top moves to 540.
    const bool above = prefix(index + 1) <= scrollTop_;
    heights_[index] = height;
    add(index, delta);
    // An entry above the view that grew or shrank would push what the user looks at; the
    // scroller moves with it so the view stays put.
    if (above)
        moveTo(scrollTop_ + delta, scrollTop_);
}

void VirtualList::moveTo(std::int64_t top, std::int64_t onlyFrom) {
    // The position is clamped to [0, total − viewport]; with a total of 1000 and a viewport of 900
    // the largest top is 100. An unchanged position sends no command.
    const std::int64_t limit = std::max<std::int64_t>(0, totalHeight() - viewportHeight_);
    const std::int64_t clamped = std::clamp<std::int64_t>(top, 0, limit);
    if (clamped == scrollTop_)
        return;
    scrollTop_ = clamped;
    engine_.command(ScrollCommand{scrollerSelector(), ScrollMode::Start, ScrollBehavior::Instant,
                                  scrollTop_, onlyFrom});
}

// Puts the entry's start at the top, or as close as the clamp in `moveTo` allows.
void VirtualList::scrollTo(std::size_t index) {
    if (index >= entries_.size())
        return;
    moveTo(prefix(index));
}

// Example: an entry spanning 950 to 1034 with the top at 100 and a viewport of 900 lies below the
// view; it moves the top to 134 so the entry's end meets the bottom edge.
void VirtualList::scrollIntoView(std::size_t index) {
    if (index >= entries_.size())
        return;
    const std::int64_t start = prefix(index);
    const std::int64_t end = start + heights_[index];
    if (start < scrollTop_)
        moveTo(start);
    else if (end > scrollTop_ + viewportHeight_)
        moveTo(end - viewportHeight_);
}

// Matches the data-scroll attribute that `render` writes on the list element.
std::string VirtualList::scrollerSelector() const {
    return "[data-scroll=\"" + scrollName_ + "\"]";
}

} // namespace parvel::frame::kit
