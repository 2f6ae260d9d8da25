#include "frame/kit/virtual_list.hpp"

#include <algorithm>
#include <bit>

namespace parvel::frame::kit {

VirtualList::VirtualList(Engine& engine, const VirtualListOptions& options)
    : engine_(engine), name_(options.name), scrollName_(name_ + ".scroll"),
      sizeName_(name_ + ".size"), className_(options.className), label_(options.label),
      overscan_(options.overscan), viewportHeight_(options.initialViewportHeight) {
    onScroll_ = engine_.handle(scrollName_, [this](const Event& e) {
        scrolled(e.number("top").value_or(scrollTop_),
                 e.number("height").value_or(viewportHeight_));
    });
    onSize_ = engine_.handle(sizeName_, [this](const Event& e) {
        if (auto height = e.number("height"); height && *height > 0)
            measured(e.arg, static_cast<int>(*height));
    });
}

void VirtualList::setEntries(std::vector<VirtualEntry> entries) {
    entries_ = std::move(entries);
    rebuild();
    // A shorter list may leave the old position past its end.
    moveTo(scrollTop_);
    engine_.invalidate();
}

void VirtualList::rebuild() {
    const std::size_t n = entries_.size();
    heights_.resize(n);
    indexByKey_.clear();
    indexByKey_.reserve(n);
    tree_.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = entries_[i];
        indexByKey_.emplace(e.key, i);
        auto known = measuredByKey_.find(e.key);
        heights_[i] = known != measuredByKey_.end() ? known->second : e.estimate;
        tree_[i + 1] += heights_[i];
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            tree_[parent] += tree_[i + 1];
    }
}

void VirtualList::add(std::size_t index, std::int64_t delta) {
    for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1))
        tree_[i] += delta;
}

std::int64_t VirtualList::prefix(std::size_t count) const {
    std::int64_t sum = 0;
    for (std::size_t i = std::min(count, entries_.size()); i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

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
    return std::min(count, n - 1);
}

VirtualList::Window VirtualList::window() const {
    const std::size_t n = entries_.size();
    if (n == 0)
        return {};
    const std::size_t top = indexAt(scrollTop_);
    const std::size_t bottom = indexAt(scrollTop_ + std::max<std::int64_t>(viewportHeight_, 1) - 1);
    return {top > overscan_ ? top - overscan_ : 0, std::min(n, bottom + 1 + overscan_)};
}

void VirtualList::render(Canvas& out, const DrawEntry& draw) const {
    const auto w = window();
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
        out.open("div", {{"class", "k-virtual-entry"},
                         {"role", "none"},
                         {"id", name_ + "-" + key},
                         {"data-index", static_cast<long long>(i)},
                         {"data-measure", sizeName_},
                         {"data-arg", key}});
        draw(out, i);
        out.close("div");
    }
    out.element("div", {{"class", "k-virtual-spacer"}, {"style", bottom}, {"aria-hidden", "true"}},
                "");
    out.close("div");
}

bool VirtualList::settled() const {
    if (!viewportReported_)
        return false;
    const auto w = window();
    for (std::size_t i = w.first; i < w.last; ++i)
        if (!measuredByKey_.contains(entries_[i].key))
            return false;
    return true;
}

void VirtualList::scrolled(std::int64_t top, std::int64_t viewportHeight) {
    scrollTop_ = std::max<std::int64_t>(0, top);
    if (viewportHeight > 0) {
        viewportHeight_ = viewportHeight;
        viewportReported_ = true;
    }
}

void VirtualList::measured(std::string_view key, int height) {
    std::string k(key);
    measuredByKey_[k] = height;
    auto it = indexByKey_.find(k);
    if (it == indexByKey_.end())
        return;
    const std::size_t index = it->second;
    const int delta = height - heights_[index];
    if (delta == 0)
        return;
    const bool above = prefix(index + 1) <= scrollTop_;
    heights_[index] = height;
    add(index, delta);
    // An entry above the view that grew or shrank would push what the user looks at; the
    // scroller moves with it so the view stays put.
    if (above)
        moveTo(scrollTop_ + delta);
}

void VirtualList::moveTo(std::int64_t top) {
    const std::int64_t limit = std::max<std::int64_t>(0, totalHeight() - viewportHeight_);
    const std::int64_t clamped = std::clamp<std::int64_t>(top, 0, limit);
    if (clamped == scrollTop_)
        return;
    scrollTop_ = clamped;
    engine_.command(
        ScrollCommand{scrollerSelector(), ScrollMode::Start, ScrollBehavior::Instant, scrollTop_});
}

void VirtualList::scrollTo(std::size_t index) {
    if (index >= entries_.size())
        return;
    moveTo(prefix(index));
}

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

std::string VirtualList::scrollerSelector() const {
    return "[data-scroll=\"" + scrollName_ + "\"]";
}

} // namespace parvel::frame::kit
