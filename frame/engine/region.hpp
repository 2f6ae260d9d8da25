#pragma once
// A screen is rendered as an ordered list of named regions; each becomes
// <section data-region="name"> under the root, and only regions whose HTML changed are sent.

#include "frame/engine/view.hpp"

#include <string>
#include <vector>

namespace parvel::frame {

// A piece of a region as a patch sends it: markup, a block with its key, or (empty `html`,
// `reuse` set) a block the client already has under that key.
struct RegionPart {
    std::string html;
    std::string key; // empty: plain markup
    bool reuse = false;
};

struct Region {
    std::string id;
    std::string html; // the region's inner HTML
    std::vector<RegionBlock> blocks;
    // In a patch: when not empty, the region's markup is these parts in order, and `html` is
    // not sent.
    std::vector<RegionPart> parts;
};

// What a screen function writes into. Region ids are unique within one render.
class RegionWriter {
public:
    // Adds a region; the order of calls is the order on the page.
    void region(std::string id, std::string html, std::vector<RegionBlock> blocks = {});
    // Draws `view` as the region `id`; the keys it binds join the render's key map.
    void view(std::string id, const View& view, KeyLayer layer = KeyLayer::Page);
    // Names the region about to be drawn, so a failure can say where it happened.
    void enter(std::string id) { current_ = std::move(id); }
    // Where drawing is: "in region \"list\"", or after the last finished region.
    std::string where() const;

    std::vector<Region>& regions() { return regions_; }
    KeyScopes& keys() { return keys_; }

private:
    std::vector<Region> regions_;
    KeyScopes keys_;
    std::string current_;
    std::string last_;
};

} // namespace parvel::frame
