// The recogniser layer runs the engine's OpenMP steps inline on the calling thread: every
// iteration of a parallel loop and every section of a step must still run exactly once, on that
// thread, also when engines on several threads run steps at the same time.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace tw {
namespace {

constexpr int ITERATIONS = 1000;
constexpr int SECTIONS = 4;

struct StepRecord {
    std::vector<int> iterations = std::vector<int>(ITERATIONS, 0);
    std::array<int, SECTIONS> sections{};
    bool elsewhere = false;  // some part ran on another thread
};

void runSteps(StepRecord& record) {
    const auto caller = std::this_thread::get_id();
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < ITERATIONS; ++i) {
        ++record.iterations[size_t(i)];
        if (std::this_thread::get_id() != caller) record.elsewhere = true;
    }
#pragma omp parallel sections num_threads(SECTIONS)
    {
#pragma omp section
        ++record.sections[0];
#pragma omp section
        ++record.sections[1];
#pragma omp section
        {
        // A step inside a section: its sections are its own.
#pragma omp parallel sections num_threads(2)
            {
#pragma omp section
                ++record.sections[2];
#pragma omp section
        ++record.sections[2];
    }
}
#pragma omp section
{
    ++record.sections[3];
    if (std::this_thread::get_id() != caller) record.elsewhere = true;
}
}  // namespace
}  // namespace tw

void expectEachPartOnce(const StepRecord& record) {
    for (int i = 0; i < ITERATIONS; ++i)
        ASSERT_EQ(record.iterations[size_t(i)], 1) << "iteration " << i;
    EXPECT_EQ(record.sections, (std::array<int, SECTIONS>{1, 1, 2, 1}));
    EXPECT_FALSE(record.elsewhere);
}

TEST(InlineOpenMpTest, StepsRunEveryPartOnceOnTheCallingThread) {
    StepRecord record;
    runSteps(record);
    expectEachPartOnce(record);
}

TEST(InlineOpenMpTest, EnginesOnSeveralThreadsKeepTheirOwnSections) {
    std::vector<StepRecord> records(4);
    std::vector<std::thread> engines;
    for (StepRecord& record : records) {
        engines.emplace_back([&record] {
            for (int round = 0; round < 200; ++round) {
                StepRecord one;
                runSteps(one);
                if (round == 0) record = one;
                expectEachPartOnce(one);
            }
        });
    }
    for (std::thread& engine : engines)
        engine.join();
    for (const StepRecord& record : records)
        expectEachPartOnce(record);
}

}  // namespace
}  // namespace tw
