/*
 * Collects a render's regions in call order and remembers which region is being drawn and which
 * finished last, so a failure can be placed.
 */
#include "frame/engine/region.hpp"

namespace parvel::frame {

void RegionWriter::region(std::string id, std::string html, std::vector<RegionBlock> blocks) {
    current_.clear();
    last_ = id;
    regions_.push_back({std::move(id), std::move(html), std::move(blocks), {}});
}

void RegionWriter::view(std::string id, const View& view, KeyLayer layer) {
    // Named before rendering, so a view that throws leaves where() reporting this region.
    enter(id);
    auto scope = keys_.enter(layer);
    Canvas canvas(keys_, 1024);
    view.render(canvas);
    auto blocks = canvas.takeBlocks();
    region(std::move(id), canvas.take(), std::move(blocks));
}

std::string RegionWriter::where() const {
    if (!current_.empty())
        return "in region \"" + current_ + "\"";
    if (!last_.empty())
        return "na region \"" + last_ + "\"";
    return {};
}

} // namespace parvel::frame
