// The per-request work of tags-serve that does not touch the disk: parsing a "read" line of ten
// paths, and decoding and encoding a tag list.
#include <benchmark/benchmark.h>

#include "files/tags.h"
#include "platform/plist/plist.h"

namespace {

void parseReadLine(benchmark::State& state) {
    std::string line = R"({"id":123,"op":"read","paths":[)";
    for (int i = 0; i < 10; ++i) {
        line += std::string(i ? "," : "") + "\"/home/user/Documents/project/file-" +
                std::to_string(i) + ".txt\"";
    }
    line += "]}";
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::parseTagRequest(line));
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(parseReadLine);

void decodeTagList(benchmark::State& state) {
    auto bytes = *tw::platform::encodeStringArray({"Work", "Urgent", "Red", "Project X"});
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::platform::decodeStringArray(bytes));
}
BENCHMARK(decodeTagList);

void encodeTagList(benchmark::State& state) {
    std::vector<std::string> tags{"Work", "Urgent", "Red", "Project X"};
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::platform::encodeStringArray(tags));
}
BENCHMARK(encodeTagList);

}  // namespace

BENCHMARK_MAIN();
