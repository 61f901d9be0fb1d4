// Running the recognition commands from tests: their one reply line, the text of its lines, and the
// threads of a running command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"

namespace tw::test {

// The text of line records ("text" of each), a line feed after each.
inline std::string joinedText(const Json& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line["text"].get<std::string>() + "\n";
    return text;
}

// Lines of text as joinedText gives them back when each was read exactly.
inline std::string expectedText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Runs the helper's `command` with `arguments` and returns its one reply line. The run must end
// with status 0, one line on standard output and nothing on standard error (debugging is off, and
// nothing below the command may write there).
inline Json oneReply(const std::string& command, const std::vector<std::string>& arguments,
                     const RunOptions& options = {}) {
    std::vector<std::string> all{command};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunResult result = runHelper(all, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    auto lines = result.json();
    EXPECT_EQ(lines.size(), 1u) << result.out;
    return lines.empty() ? Json() : lines[0];
}

// The nice value of each thread of process `pid` (field 19 of its stat line); none once it has
// ended.
inline std::vector<std::string> threadNiceValues(pid_t pid) {
    std::vector<std::string> values;
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return values;
    for (const auto& task : tasks) {
        std::ifstream file(task.path() / "stat");
        std::string line;
        std::getline(file, line);
        if (line.empty()) continue;  // the thread has just ended
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; ++i)
            fields >> field;
        values.push_back(field);
    }
    return values;
}

// Waits up to 20 seconds for process `pid` to run at least `count` threads; their nice values.
inline std::vector<std::string> niceValuesOnceRunning(pid_t pid, size_t count) {
    auto values = threadNiceValues(pid);
    for (int attempt = 0; attempt < 1000 && values.size() < count; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        values = threadNiceValues(pid);
    }
    return values;
}

}  // namespace tw::test
