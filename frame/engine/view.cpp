/*
 * Tracks what a render binds and where its keyed blocks lie: enter switches the current layer and
 * returns a guard that restores it, bind files each binding under that layer, compose merges them
 * afterwards, and Canvas records the offsets of outermost blocks only.
 */
#include "frame/engine/view.hpp"

#include <algorithm>

namespace parvel::frame {

KeyScopes::Guard KeyScopes::enter(KeyLayer layer, bool modal) {
    const auto previous = layer_;
    layer_ = layer;
    if (modal)
        modalFloor_ = std::max(modalFloor_, static_cast<int>(layer));
    return Guard(*this, previous);
}

void KeyScopes::bind(KeyBinding binding) {
    bindings_.push_back({layer_, std::move(binding)});
}

void Canvas::beginBlock(std::string_view key) {
    // Only the outermost begin records a block, starting and ending at the current size; its end
    // is set when the depth returns to zero.
    if (blockDepth_++ == 0)
        blocks_.push_back({std::string(key), html().size(), html().size()});
}

void Canvas::endBlock() {
    if (blockDepth_ == 0)
        return;
    if (--blockDepth_ == 0)
        blocks_.back().end = html().size();
}

std::string renderHtml(const View& view) {
    KeyScopes keys;
    Canvas canvas(keys, 1024);
    view.render(canvas);
    return canvas.take();
}

Keymap KeyScopes::compose(const Keymap& base) const {
    Keymap out;
    // Walks from Dialog down to App; a modal Dialog sets the floor to 3, so only Dialog bindings
    // are kept and base is skipped.
    for (int layer = static_cast<int>(KeyLayer::Dialog); layer >= 0; --layer) {
        if (layer < modalFloor_)
            break;
        for (const auto& b : bindings_)
            if (static_cast<int>(b.layer) == layer)
                out.bindings.push_back(b.binding);
    }
    if (modalFloor_ < 0)
        out.bindings.insert(out.bindings.end(), base.bindings.begin(), base.bindings.end());
    out.flags = base.flags;
    for (const auto& [name, value] : flags_)
        out.flags[name] = value;
    return out;
}

} // namespace parvel::frame
