// The cloud fetcher: the state of every download the `cloud` command has started, and the reply
// lines about them. It lives on the main thread; other threads hand it work through the main
// queue, so it needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/reply.h"
#include "platform/cloud/cloud.h"

namespace tw {

using CloudClock = std::chrono::steady_clock;

// Completion and download errors are looked for this often.
constexpr std::chrono::milliseconds CLOUD_POLL_INTERVAL{400};
// A fraction is reported when it moved by this much since the last report...
constexpr double CLOUD_PROGRESS_STEP = 0.01;
// ...or when it moved at all and this long has passed since.
constexpr std::chrono::seconds CLOUD_PROGRESS_QUIET{1};

// Somewhere to hand work: the main thread's queue, or a thread of its own.
class WorkQueue {
  public:
    virtual ~WorkQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// What the fetcher asks of the system: the cloud layer. Tests derive from it and override what a
// case needs.
class CloudSystem {
  public:
    explicit CloudSystem(platform::CloudDownloadOptions options = {}) : options_(options) {}
    virtual ~CloudSystem() = default;

    // The dataless test, on the path itself (a link is not followed).
    virtual bool isDataless(const std::string& path);
    virtual int64_t fileSize(const std::string& path);
    virtual std::optional<int64_t> availableCapacity(const std::string& path);
    virtual platform::CloudSubscription subscribe(const std::string& path,
                                                  platform::CloudProgressHandler handler);
    virtual void unsubscribe(platform::CloudSubscription subscription);
    virtual std::optional<std::string> startDownloading(const std::string& path);
    virtual std::optional<int> readFirstByte(const std::string& path);
    virtual platform::CloudDownloadStatus downloadStatus(const std::string& path);

  private:
    platform::CloudDownloadOptions options_;
};

class CloudFetcher : public std::enable_shared_from_this<CloudFetcher> {
  public:
    struct Pending {
        std::optional<platform::CloudSubscription> subscriber;
        double last = -1;  // the fraction last reported; -1 before the first
        std::optional<CloudClock::time_point> lastAt;  // when; none before the first report
        bool fallingBack = false;  // the download could not start: the fallback read answers
    };

    using Writer = std::function<void(const Json&)>;
    using Now = std::function<CloudClock::time_point()>;

    // `main` runs work on the fetcher's thread, `background` anywhere else; `write` writes a reply
    // line.
    CloudFetcher(CloudSystem& system, WorkQueue& main, WorkQueue& background, Writer write,
                 Now now = CloudClock::now);

    // Handles one "download" request.
    void download(const std::string& path);
    // A fraction observed for the path's download; reported when the throttling lets it through.
    void progress(const std::string& path, double fraction);
    // Ends the path's tracking and reports the error.
    void fail(const std::string& path, const std::string& message);
    // Ends the path's progress subscription and tracking; writes nothing.
    void finish(const std::string& path);
    // Checks every pending path once: done, failed, or still downloading.
    void poll();
    // The same for one path, when it is pending.
    void check(const std::string& path);

    const std::map<std::string, Pending>& pending() const { return pending_; }

  private:
    void startDownload(const std::string& path);
    void fallBackToReading(const std::string& path, const std::string& startError);

    CloudSystem& system_;
    WorkQueue& main_;
    WorkQueue& background_;
    Writer write_;
    Now now_;
    std::map<std::string, Pending> pending_;  // by path, exactly as received
};

}  // namespace tw
