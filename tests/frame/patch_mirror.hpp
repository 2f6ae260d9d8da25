#pragma once
// What the page does with the blocks of a region, for tests that read patches: a region sent as
// parts becomes its whole markup again, from the blocks sent earlier, so a test reads "html"
// whichever way the engine chose to send it.

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace parvel::frame::testing {

class PatchMirror {
public:
    void apply(nlohmann::json& patch) {
        if (!patch.contains("regions"))
            return;
        for (auto& region : patch["regions"]) {
            const auto id = region.value("id", std::string());
            if (!region.contains("parts")) {
                blocks_.erase(id);
                continue;
            }
            auto& held = blocks_[id];
            std::map<std::string, std::string> now;
            std::string html;
            for (const auto& part : region["parts"]) {
                if (part.is_string()) {
                    html += part.get<std::string>();
                    continue;
                }
                const auto key = part.value("k", std::string());
                const auto markup = part.contains("h") ? part["h"].get<std::string>() : held[key];
                now[key] = markup;
                html += markup;
            }
            held = std::move(now);
            region.erase("parts");
            region["html"] = std::move(html);
        }
    }

private:
    std::map<std::string, std::map<std::string, std::string>> blocks_;
};

} // namespace parvel::frame::testing
