// The cloud fetcher against a system that the test plays: which files are placeholders, how much
// room there is, what downloads report, and a clock that moves only when told.
#include "cloud/fetcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

namespace tw {
namespace {

using namespace std::chrono_literals;

// Drives a CloudFetcher through a system played by hand, two held work queues and a settable
// clock, so that a download moves on only when the test says so. A request for a placeholder makes
// the fetcher subscribe and start a download here; the test then edits the fake's maps or calls
// publish() and end(), which invoke the stored handlers. What the handlers post waits in the main
// queue until runAll(), and the fetcher's replies gather in `lines`, which take() empties. A test
// therefore has to run the queue, or call poll(), before it looks for a reply.
class FakeSystem : public CloudSystem {
  public:
    std::set<std::string> dataless;
    std::map<std::string, int64_t> sizes;
    std::optional<int64_t> capacity;
    // Answers every start, whatever the path, while it is set; `starts` counts the failed attempts
    // too.
    std::optional<std::string> startError;
    std::optional<int> readError;
    std::map<std::string, std::string> errors;
    std::set<std::string> finished;  // downloads that ended without an error

    int starts = 0;
    std::map<platform::CloudSubscription, std::string> subscriptions;  // live ones
    // Entries stay here after unsubscribe(). end() and publish() reach a handler only through a
    // token still in `subscriptions`, so a leftover one is not called.
    std::map<platform::CloudSubscription, platform::CloudProgressHandler> handlers;
    std::vector<std::string> reads;

    bool isDataless(const std::string& path) override { return dataless.count(path) != 0; }
    int64_t fileSize(const std::string& path) override {
        // Checks for the path before indexing, because operator[] would add an entry for it; an
        // unlisted path has size 0.
        return sizes.count(path) ? sizes[path] : 0;
    }
    std::optional<int64_t> availableCapacity(const std::string&) override { return capacity; }
    platform::CloudSubscription subscribe(const std::string& path,
                                          platform::CloudProgressHandler handler) override {
        // Tokens count up from 1 and are not reused, so a late unsubscribe() cannot end a newer
        // subscription.
        platform::CloudSubscription token = ++lastToken_;
        subscriptions[token] = path;
        handlers[token] = std::move(handler);
        return token;
    }
    void unsubscribe(platform::CloudSubscription token) override { subscriptions.erase(token); }
    std::optional<std::string> startDownloading(const std::string&) override {
        ++starts;
        return startError;
    }
    std::optional<int> readFirstByte(const std::string& path) override {
        reads.push_back(path);
        return readError;
    }
    platform::CloudDownloadStatus downloadStatus(const std::string& path) override {
        platform::CloudDownloadStatus status;
        // A path counts as running until the test names it in `errors` or `finished`, so a fresh
        // download needs no set-up of its own.
        status.running = !errors.count(path) && !finished.count(path);
        if (errors.count(path)) status.error = errors[path];
        return status;
    }

    // The end of the download of `path`, as the layer tells it.
    void end(const std::string& path) {
        // The loop walks the live map, so handlers must post their work and not unsubscribe on the
        // spot: erasing the current entry would invalidate the iterator.
        for (const auto& [token, subscribed] : subscriptions) {
            if (subscribed == path) handlers[token].ended();
        }
    }

    // What the download of `path` publishes, as the layer's threads would.
    void publish(const std::string& path, double fraction) {
        for (const auto& [token, subscribed] : subscriptions) {
            if (subscribed == path) handlers[token].progress(fraction);
        }
    }

  private:
    platform::CloudSubscription lastToken_ = 0;
};

// Work kept until the test runs it.
class HeldQueue : public WorkQueue {
  public:
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    void runAll() {
        while (!work_.empty()) {
            // Moved out and removed before it runs, so work that posts more can do so freely; the
            // loop goes on until that new work has run as well.
            auto work = std::move(work_.front());
            work_.pop_front();
            work();
        }
    }
    size_t size() const { return work_.size(); }

  private:
    std::deque<std::function<void()>> work_;
};

class FetcherTest : public ::testing::Test {
  protected:
    FakeSystem system;
    HeldQueue main, background;
    std::vector<Json> lines;
    // The fetcher reads this through the lambda below, so a test lets time pass by adding to it.
    CloudClock::time_point now = CloudClock::time_point() + 1000h;
    // Declared last because its initializer hands over the members above, which must exist first.
    // Members are destroyed in reverse, so the fixture also lets go of the fetcher before they
    // disappear.
    std::shared_ptr<CloudFetcher> fetcher = std::make_shared<CloudFetcher>(
        system, main, background, [this](const Json& line) { lines.push_back(line); },
        [this] { return now; });

    void makePlaceholder(const std::string& path, int64_t size = 1000) {
        system.dataless.insert(path);
        system.sizes[path] = size;
    }
    // A fraction published by the download, handed to the main queue and run there.
    void observe(const std::string& path, double fraction) {
        system.publish(path, fraction);
        main.runAll();
    }
    // Moves the lines out and leaves the vector empty, so each check sees only what was written
    // since the one before.
    std::vector<Json> take() { return std::exchange(lines, {}); }
};

Json fractionLine(const std::string& path, double fraction) {
    return {{"path", path}, {"fraction", fraction}};
}

// Neither path is in `dataless`, and that alone makes the fetcher answer "done": a missing file
// gets the same reply as a local one.
TEST_F(FetcherTest, LocalOrMissingFileIsDoneAtOnceAndNotTracked) {
    system.sizes["/local"] = 5;
    for (const char* path : {"/local", "/missing"}) {
        fetcher->download(path);
        EXPECT_EQ(take(), std::vector<Json>{Json({{"path", path}, {"done", true}})});
    }
    EXPECT_TRUE(fetcher->pending().empty());
    EXPECT_EQ(system.starts, 0);
    EXPECT_TRUE(system.subscriptions.empty());
}

TEST_F(FetcherTest, RoomIsCheckedAgainstTheFileSize) {
    struct Case {
        std::optional<int64_t> capacity;
        bool noSpace;
    };
    const int64_t size = 5000;
    // With a size of 5000, a capacity of 4990 is refused, exactly 5000 is enough, and an unknown
    // capacity does not hold the download back.
    for (Case c : {Case{size - 10, true}, Case{size, false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.capacity ? *c.capacity : -1);
        // Each case needs its own path ("/p4990", "/p5000", "/p-1"), because an accepted one stays
        // pending for the rest of the test.
        std::string path = "/p" + std::to_string(c.capacity.value_or(-1));
        makePlaceholder(path, size);
        system.capacity = c.capacity;
        // The counter runs on over the cases, so the checks below compare against its value before
        // this request.
        int startsBefore = system.starts;
        fetcher->download(path);
        if (c.noSpace) {
            EXPECT_EQ(
                take(),
                std::vector<Json>{Json(
                    {{"path", path}, {"noSpace", true}, {"need", size}, {"free", *c.capacity}})});
            EXPECT_EQ(system.starts, startsBefore);
            EXPECT_FALSE(fetcher->pending().count(path));
        } else {
            EXPECT_TRUE(take().empty());
            EXPECT_EQ(system.starts, startsBefore + 1);
            EXPECT_TRUE(fetcher->pending().count(path));
        }
    }
}

TEST_F(FetcherTest, RequestForADownloadingPathStartsNothingAndRepeatsTheLastFraction) {
    makePlaceholder("/p");
    fetcher->download("/p");
    fetcher->download("/p");  // nothing reported yet: no reply
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(system.starts, 1);
    EXPECT_EQ(system.subscriptions.size(), 1u);

    observe("/p", 0.37);
    EXPECT_EQ(take(), std::vector<Json>{fractionLine("/p", 0.37)});
    // The clock has not moved and the fraction is the same, which would keep a progress report
    // back; a request is answered all the same.
    fetcher->download("/p");
    EXPECT_EQ(take(), std::vector<Json>{fractionLine("/p", 0.37)});
    EXPECT_EQ(system.starts, 1);
}

TEST_F(FetcherTest, ProgressIsThrottled) {
    struct Step {
        std::chrono::milliseconds after;  // since the previous step
        double fraction;
        bool reported;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A change of at least 0.01 is reported at once, a smaller one only when more than a second
    // has passed since the last report. In the first case 0.371 is held at 500 ms and written at
    // 1100 ms, as the held value does not restart the wait. In the 0.01 case, 0.25 is exact in
    // binary and 0.26 is stored slightly high, so their difference does not fall below the limit.
    // Negative values and NaN are dropped, and the 0.0 after them counts as a first report.
    const Case cases[] = {
        {"a small change waits for a quiet second",
         {{0ms, 0.37, true}, {500ms, 0.371, false}, {600ms, 0.371, true}}},
        {"exactly one second is not more than one", {{0ms, 0.37, true}, {1000ms, 0.371, false}}},
        {"a change of 0.02 at once", {{0ms, 0.37, true}, {1ms, 0.39, true}}},
        {"a change of exactly 0.01 at once", {{0ms, 0.25, true}, {1ms, 0.26, true}}},
        {"the same fraction never twice", {{0ms, 0.5, true}, {5000ms, 0.5, false}}},
        {"a drop is a change", {{0ms, 0.6, true}, {1ms, 0.5, true}}},
        {"nothing that is not a fraction",
         {{0ms, -0.5, false}, {1ms, std::nan(""), false}, {1ms, 0.0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path per case gives each one a fresh throttle state. The clock is not set back between
        // cases, so only the differences between steps count.
        std::string path = std::string("/") + c.name;
        makePlaceholder(path);
        fetcher->download(path);
        for (const Step& step : c.steps) {
            now += step.after;
            observe(path, step.fraction);
            auto written = take();
            if (step.reported) {
                EXPECT_EQ(written, std::vector<Json>{fractionLine(path, step.fraction)});
            } else {
                EXPECT_TRUE(written.empty()) << step.fraction;
            }
        }
    }
}

TEST_F(FetcherTest, PollReportsLocalFilesAndDownloadErrors) {
    for (const char* path : {"/made-local", "/failing", "/going-on"})
        makePlaceholder(path);
    for (const char* path : {"/made-local", "/failing", "/going-on"})
        fetcher->download(path);
    // The download still counts as running for the fake; poll() settles this path because the file
    // is no longer a placeholder.
    system.dataless.erase("/made-local");
    system.errors["/failing"] = "The source is gone.";
    fetcher->poll();
    auto written = take();
    // Compared as a set, so the test does not depend on the order in which poll() visits the
    // paths.
    std::set<Json> expected = {{{"path", "/made-local"}, {"done", true}},
                               {{"path", "/failing"}, {"error", "The source is gone."}}};
    EXPECT_EQ(std::set<Json>(written.begin(), written.end()), expected);
    EXPECT_EQ(fetcher->pending().size(), 1u);
    EXPECT_TRUE(fetcher->pending().count("/going-on"));
    EXPECT_EQ(system.subscriptions.size(), 1u);  // the settled paths' subscriptions ended

    // Late progress of a settled path is dropped; a new request checks the file afresh.
    observe("/made-local", 0.99);
    EXPECT_TRUE(take().empty());
    fetcher->download("/made-local");
    EXPECT_EQ(take(), std::vector<Json>{Json({{"path", "/made-local"}, {"done", true}})});
}

// poll() is not called here: the ended handler posts the check to the main queue, and running that
// queue alone has to settle the path and end its subscription.
TEST_F(FetcherTest, AnEndedDownloadIsLookedAtBeforeTheNextPoll) {
    makePlaceholder("/p");
    fetcher->download("/p");
    system.dataless.erase("/p");
    system.finished.insert("/p");
    system.end("/p");
    EXPECT_TRUE(take().empty());  // handed to the main queue
    main.runAll();
    EXPECT_EQ(take(), std::vector<Json>{Json({{"path", "/p"}, {"done", true}})});
    EXPECT_TRUE(system.subscriptions.empty());
}

// The path stays in `dataless` although its download has finished without an error. Even a
// reported fraction of 1.0 does not count as done: poll() looks at the file, writes an error and
// stops tracking the path.
TEST_F(FetcherTest, APlaceholderPutBackAfterTheDownloadIsReported) {
    makePlaceholder("/p");
    fetcher->download("/p");
    observe("/p", 1.0);
    // Throws away the line for fraction 1.0, so that only the answer from poll() is counted below.
    take();
    system.finished.insert("/p");  // made local, then a placeholder again before the poll
    fetcher->poll();
    auto written = take();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0]["error"].get<std::string>().find("placeholder has been put in its place"),
              std::string::npos);
    EXPECT_TRUE(fetcher->pending().empty());
}

TEST_F(FetcherTest, AStartThatFailsFallsBackToReading) {
    makePlaceholder("/unreadable");
    makePlaceholder("/readable");
    system.startError = "The placeholder names no source.";

    // With both errors set, the one from the read is the answer, not the one from the start.
    system.readError = EACCES;
    fetcher->download("/unreadable");
    // The read waits in the background queue and its outcome in the main queue, so the two are run
    // in this order.
    background.runAll();
    main.runAll();
    EXPECT_EQ(take(),
              std::vector<Json>{Json({{"path", "/unreadable"}, {"error", std::strerror(EACCES)}})});

    // Reading a placeholder brings nothing here: the reason the start failed is the answer.
    system.readError = std::nullopt;
    fetcher->download("/readable");
    background.runAll();
    main.runAll();
    EXPECT_EQ(take(), std::vector<Json>{Json(
                          {{"path", "/readable"}, {"error", "The placeholder names no source."}})});
    EXPECT_EQ(system.reads, (std::vector<std::string>{"/unreadable", "/readable"}));
    EXPECT_TRUE(fetcher->pending().empty());
    EXPECT_TRUE(system.subscriptions.empty());
}

TEST_F(FetcherTest, AFallbackReadSettledMeanwhileAddsNoLine) {
    makePlaceholder("/p");
    system.startError = "cannot start";
    fetcher->download("/p");
    // Finished yet still a placeholder would normally be reported as an error, as in the test of a
    // placeholder put back. While the fallback read is outstanding, poll() has to stay silent and
    // keep the path pending.
    system.finished.insert("/p");
    fetcher->poll();  // nothing to say yet: the fallback read answers
    EXPECT_TRUE(take().empty());
    system.dataless.erase("/p");
    // Now the file is local, so this poll settles the path. The read that runs afterwards finds
    // nothing left to answer, and the check below allows exactly one line.
    fetcher->poll();
    background.runAll();
    main.runAll();
    EXPECT_EQ(take(), std::vector<Json>{Json({{"path", "/p"}, {"done", true}})});
}

TEST_F(FetcherTest, WorkForAFetcherThatIsGoneDoesNothing) {
    makePlaceholder("/p");
    fetcher->download("/p");
    system.publish("/p", 0.5);
    // The progress work is already queued when the last reference held by the test goes. Work that
    // kept the fetcher alive would still write the 0.5 line, and work that held a plain pointer
    // would touch freed memory.
    fetcher.reset();
    main.runAll();
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace tw
