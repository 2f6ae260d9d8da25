#pragma once
// Which source folder may include which: the layers of the code base as data, and a checker
// that reads every #include "…" of a tree against them. Dependencies point downward only;
// `app/` (the composition root) is included by the host's entry alone.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parvel::layers {

// Folder → the folders its files may include besides its own. A folder is the longest listed
// prefix of a path ("frame/locale" before "frame"); a source folder not listed is a violation,
// so a new subsystem has to take its place in the layers before it builds.
using LayerRules = std::map<std::string, std::set<std::string>, std::less<>>;

const LayerRules& parvelLayers();

struct Violation {
    std::string file; // relative to the root
    int line = 0;
    std::string included;
    std::string reason;
};

// Every folder of `rules` below `root` is read, all .hpp/.cpp files in it and its subfolders.
std::vector<Violation> findLayerViolations(const std::filesystem::path& root,
                                           const LayerRules& rules);

// The folders directly below `root` that hold C++ sources but are not in `rules` (tests,
// benchmarks and tools are outside the layers).
std::vector<std::string> unlistedSourceFolders(const std::filesystem::path& root,
                                               const LayerRules& rules);

} // namespace parvel::layers
