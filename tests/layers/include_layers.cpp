#include "tests/layers/include_layers.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <tuple>

namespace parvel::layers {
namespace fs = std::filesystem;

// Mirrors the build order of the top-level CMakeLists.txt: each folder sees what is built
// before it. `session/ui` is the session's screens, on top of the frame but below mail.
LayerRules makeParvelLayers() {
    const std::set<std::string> frame = {"frame", "frame/locale", "frame/settings"};
    LayerRules rules = {
        {"core", {}},
        {"frame/locale", {"core"}},
        {"session", {"core"}},
        {"frame/settings", {"core", "frame/locale"}},
        {"frame", {"core", "frame/locale", "frame/settings"}},
        // The stand-in stores and seeds calendar events with the calendar's own record and
        // meeting readings (and their local-time rules), all built before it.
        {"backend", {"core", "session", "mail", "reminders", "calendar"}},
    };
    std::set<std::string> below = {"core", "session"};
    below.insert(frame.begin(), frame.end());
    rules["session/ui"] = below;
    // The reminders sit below the list and the pane, which show them.
    for (const char* folder : {"mail", "reminders", "views", "reading", "compose", "calendar",
                               "assistant", "integrations"}) {
        rules[folder] = below;
        below.insert(folder);
    }
    // The reading pane shows cards of the features built after the body pipeline.
    rules["reading/ui"] = below;
    below.insert("reading/ui");
    // The composers draw in the reading pane's dock, so they sit on top of it.
    rules["compose/ui"] = below;
    below.insert("compose/ui");
    below.insert("session/ui");
    rules["app"] = below;
    below.insert("app");
    rules["host"] = below;
    return rules;
}

const LayerRules& parvelLayers() {
    static const LayerRules rules = makeParvelLayers();
    return rules;
}

namespace {

// The listed folder a relative path belongs to: its longest listed prefix, on whole segments.
std::optional<std::string> folderOf(const std::string& path, const LayerRules& rules) {
    std::optional<std::string> best;
    for (const auto& [folder, allowed] : rules) {
        const bool inside =
            path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
        if (inside && (!best || folder.size() > best->size()))
            best = folder;
    }
    return best;
}

bool isSource(const fs::path& file) {
    return file.extension() == ".hpp" || file.extension() == ".cpp";
}

void checkFile(const fs::path& root, const fs::path& file, const LayerRules& rules,
               std::vector<Violation>& out) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    const std::string relative = fs::relative(file, root).generic_string();
    const auto own = folderOf(relative, rules);
    if (!own)
        return;
    const auto& allowed = rules.find(*own)->second;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (!std::regex_search(text, match, include))
            continue;
        const std::string target = match[1];
        if (target.find('/') == std::string::npos)
            continue; // a generated or system-style header next to the file
        const auto theirs = folderOf(target, rules);
        if (!theirs) {
            out.push_back({relative, line, target, "includes a folder outside the layers"});
            continue;
        }
        if (*theirs != *own && !allowed.contains(*theirs))
            out.push_back({relative, line, target, *own + " may not include " + *theirs});
    }
}

} // namespace

std::vector<Violation> findLayerViolations(const fs::path& root, const LayerRules& rules) {
    std::vector<Violation> out;
    std::set<std::string> topFolders;
    for (const auto& [folder, allowed] : rules)
        topFolders.insert(folder.substr(0, folder.find('/')));
    for (const auto& top : topFolders) {
        if (!fs::is_directory(root / top))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top))
            if (entry.is_regular_file() && isSource(entry.path()))
                checkFile(root, entry.path(), rules, out);
    }
    std::sort(out.begin(), out.end(), [](const Violation& a, const Violation& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    return out;
}

std::vector<std::string> unlistedSourceFolders(const fs::path& root, const LayerRules& rules) {
    static const std::set<std::string> outside = {"tests",  "bench", "tools",   "e2e",  "build",
                                                  "assets", "docs",  "scripts", "cmake"};
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.starts_with('.') || name.starts_with("build") ||
            outside.contains(name) || rules.contains(name))
            continue;
        for (const auto& file : fs::recursive_directory_iterator(entry.path()))
            if (file.is_regular_file() && isSource(file.path())) {
                out.push_back(name);
                break;
            }
    }
    return out;
}

} // namespace parvel::layers
