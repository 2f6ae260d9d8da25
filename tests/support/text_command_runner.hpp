#pragma once
// Runs `parvel text …` as scripts run it: the bytes of `input` on standard input, whatever they
// are, through a per-process file (ctest may run two such tests at once), and the printed JSON
// parsed. PARVEL_BINARY is defined by the test target.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace parvel::testsupport {

struct TextCommandRun {
    int exitCode = -1;
    nlohmann::json out; // discarded when the output is no JSON
};

inline TextCommandRun runTextCommand(const std::string& arguments, const std::string& input = "") {
    const std::string file =
        ::testing::TempDir() + "/parvel-input-" + std::to_string(getpid()) + ".bin";
    std::ofstream(file, std::ios::binary) << input;
    const std::string line =
        "'" PARVEL_BINARY "' text " + arguments + " < '" + file + "' 2>/dev/null";
    TextCommandRun run;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return run;
    std::string text;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = nlohmann::json::parse(text, nullptr, false);
    return run;
}

} // namespace parvel::testsupport
