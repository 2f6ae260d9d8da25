#pragma once
// The one shape of everything drawn: a view renders into a Canvas, which is the HtmlBuilder of
// the region being drawn plus the key scopes of the render. Gates and screens hold the views
// they show and render them in place; the engine turns a view into a region with
// RegionWriter::view. Nothing is drawn through std::function<std::string()> callbacks.
//
//     class Greeting final : public View {
//         void render(Canvas& out) const override { out.element("p", {}, "Hallo"); }
//     };
//     writer.view("main", greeting);

#include "core/html_builder.hpp"
#include "frame/engine/keymap.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvel::frame {

// Who owns a key binding. A higher layer's bindings are matched first, so a dialog's Escape wins
// over the page's; a modal layer on screen also silences every binding below it.
enum class KeyLayer { App, Page, Popover, Dialog };

// The key bindings of the views drawn in one render, composed into the key map the client gets.
// Views add bindings while they render, so a view that is not on screen binds nothing.
class KeyScopes {
public:
    // Bindings added until the returned guard ends belong to `layer`.
    class Guard {
    public:
        ~Guard() {
            if (scopes_)
                scopes_->leave(previous_);
        }
        Guard(Guard&& other) noexcept : scopes_(other.scopes_), previous_(other.previous_) {
            other.scopes_ = nullptr;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

    private:
        friend class KeyScopes;
        Guard(KeyScopes& scopes, KeyLayer previous) : scopes_(&scopes), previous_(previous) {}
        KeyScopes* scopes_;
        KeyLayer previous_;
    };

    [[nodiscard]] Guard enter(KeyLayer layer, bool modal = false);
    void bind(KeyBinding binding);
    void flag(std::string name, bool value) { flags_[std::move(name)] = value; }
    KeyLayer layer() const { return layer_; }

    // Highest layer first, in drawing order within a layer; `base` (the engine's own map) goes
    // last. Layers below the highest modal one are left out.
    Keymap compose(const Keymap& base) const;

private:
    void leave(KeyLayer previous) { layer_ = previous; }

    struct Bound {
        KeyLayer layer;
        KeyBinding binding;
    };
    std::vector<Bound> bindings_;
    std::map<std::string, bool> flags_;
    KeyLayer layer_ = KeyLayer::Page;
    int modalFloor_ = -1; // the lowest layer still heard, as a number; -1: none modal
};

// The builder a view draws into. It is an HtmlBuilder, so helpers that take one accept it.
// A stretch of a region's markup that a key names, so that the client can keep it when the
// region changes around it: the rows of a long list, of which a scroll step changes one or two.
struct RegionBlock {
    std::string key;
    std::size_t begin = 0; // offsets into the region's markup
    std::size_t end = 0;
};

class Canvas : public core::HtmlBuilder {
public:
    explicit Canvas(KeyScopes& keys, std::size_t reserveBytes = 0)
        : core::HtmlBuilder(reserveBytes), keys_(keys) {}
    KeyScopes& keys() { return keys_; }

    // Marks what is drawn until endBlock() as the block `key`: whole elements only, with a key
    // that names nothing else in the region (an element id serves). Blocks do not nest: one
    // begun inside another is part of the outer one.
    void beginBlock(std::string_view key);
    void endBlock();
    std::vector<RegionBlock> takeBlocks() { return std::exchange(blocks_, {}); }

private:
    KeyScopes& keys_;
    std::vector<RegionBlock> blocks_;
    int blockDepth_ = 0;
};

class View {
public:
    virtual ~View() = default;
    virtual void render(Canvas& out) const = 0;
};

// A view made of a function, for small compositions (a root, a fixture).
template <typename Draw> class FunctionView final : public View {
public:
    explicit FunctionView(Draw draw) : draw_(std::move(draw)) {}
    void render(Canvas& out) const override { draw_(out); }

private:
    Draw draw_;
};

// A view's markup on its own, for tests and for composing into a region by hand. Keys it binds
// are dropped.
std::string renderHtml(const View& view);

} // namespace parvel::frame
