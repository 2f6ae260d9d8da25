/*
 * Checks the layer checker in two settings. Against the real source tree, any violation or
 * unlisted source folder fails the test with a readable list. Against small trees written to a
 * temporary folder, the exact violations and their sorted order are pinned. The fixture creates a
 * fresh root in SetUp, tests fill it through write(), and TearDown deletes it, so no two tests
 * share files.
 */
#include "tests/layers/include_layers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace parvel::layers {
namespace {
namespace fs = std::filesystem;

// Renders each violation as file:line: include (reason) on its own line, so a failing expectation
// prints every offending include instead of a bare count.
std::string listed(const std::vector<Violation>& violations) {
    std::ostringstream out;
    for (const auto& v : violations)
        out << v.file << ":" << v.line << ": " << v.included << " (" << v.reason << ")\n";
    return out.str();
}

TEST(IncludeLayers, TheSourceTreeKeepsItsLayers) {
    // The whole tree under PARVEL_SOURCE_DIR is read against the same rules the product is meant
    // to follow.
    const fs::path root = PARVEL_SOURCE_DIR;
    const auto violations = findLayerViolations(root, parvelLayers());
    EXPECT_TRUE(violations.empty()) << listed(violations);
    // Compared with an empty vector rather than tested for emptiness, so that on failure gtest
    // prints the names of the unlisted folders.
    EXPECT_EQ(unlistedSourceFolders(root, parvelLayers()), std::vector<std::string>{})
        << "give each new source folder its place in parvelLayers()";
}

// A small tree with one include in each direction: only the upward ones are reported.
class LayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name make the folder unique per run and per test.
        // remove_all first clears anything an interrupted earlier run left behind.
        root =
            fs::temp_directory_path() /
            ("parvel-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& file, const std::string& text) {
        // Parent folders are created first because the files are nested; for example,
        // session/ui/screen.cpp needs session/ui to exist.
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }
    fs::path root;
};

TEST_F(LayerFixture, ReportsEveryUpwardOrUnknownInclude) {
    // Trace of this tree. `<vector>` does not match the quoted-include pattern, and generated.hpp
    // has no slash, so both are skipped. session/ui may include frame and session, and the
    // indented `#  include` still matches. That leaves session→frame, frame→app,
    // frame/locale→frame/settings and the unknown plugins/ folder.
    write("core/task.hpp", "#include <vector>\n#include \"core/cancellation.hpp\"\n");
    write("session/auth_store.hpp",
          "#include \"core/task.hpp\"\n#include \"frame/engine/engine.hpp\"\n");
    write("session/ui/screen.cpp",
          "#include \"frame/engine/engine.hpp\"\n#include \"session/auth_store.hpp\"\n");
    write("frame/engine/engine.cpp",
          "#include \"frame/locale/translate.hpp\"\n  #  include \"app/app_root.hpp\"\n");
    write("frame/locale/translate.cpp", "#include \"frame/settings/settings_store.hpp\"\n");
    write("mail/thread.cpp", "#include \"plugins/x.hpp\"\n#include \"generated.hpp\"\n");
    const auto violations = findLayerViolations(root, parvelLayers());
    // ASSERT rather than EXPECT, because the checks below index all four entries. They are sorted
    // by file, then line, so frame/engine comes first and session/auth_store last.
    ASSERT_EQ(violations.size(), 4u) << listed(violations);
    EXPECT_EQ(violations[0].file, "frame/engine/engine.cpp");
    EXPECT_EQ(violations[0].line, 2);
    EXPECT_EQ(violations[0].reason, "frame may not include app");
    EXPECT_EQ(violations[1].reason, "frame/locale may not include frame/settings");
    EXPECT_EQ(violations[2].reason, "includes a folder outside the layers");
    EXPECT_EQ(violations[3].file, "session/auth_store.hpp");
    EXPECT_EQ(violations[3].reason, "session may not include frame");
}

TEST_F(LayerFixture, ASourceFolderOutsideTheLayersIsReported) {
    write("core/a.cpp", "");
    // plugins/ holds a .cpp and is not listed, so it is reported. tests/ is skipped by name. docs/
    // is skipped by name and also holds no C++ source, so plugins is the only result.
    write("plugins/b.cpp", "");
    write("tests/core/a_test.cpp", "");
    write("docs/guide.md", "");
    EXPECT_EQ(unlistedSourceFolders(root, parvelLayers()), std::vector<std::string>{"plugins"});
}

} // namespace
} // namespace parvel::layers
