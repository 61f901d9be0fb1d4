#include "cloud/fetcher.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace tw {

namespace {
constexpr const char* MESSAGE_PLACEHOLDER_AGAIN =
    "The file was downloaded, but a placeholder has been put in its place since.";
}  // namespace

bool CloudSystem::isDataless(const std::string& path) {
    return platform::isCloudOnly(path, false);
}

int64_t CloudSystem::fileSize(const std::string& path) {
    return platform::statedSize(path);
}

std::optional<int64_t> CloudSystem::availableCapacity(const std::string& path) {
    return platform::availableCapacityFor(path);
}

platform::CloudSubscription CloudSystem::subscribe(const std::string& path,
                                                   platform::CloudProgressHandler handler) {
    return platform::subscribeCloudProgress(path, std::move(handler));
}

void CloudSystem::unsubscribe(platform::CloudSubscription subscription) {
    platform::unsubscribeCloudProgress(subscription);
}

std::optional<std::string> CloudSystem::startDownloading(const std::string& path) {
    return platform::startCloudDownload(path, options_);
}

std::optional<int> CloudSystem::readFirstByte(const std::string& path) {
    return platform::readFirstByte(path);
}

platform::CloudDownloadStatus CloudSystem::downloadStatus(const std::string& path) {
    return platform::cloudDownloadStatus(path);
}

CloudFetcher::CloudFetcher(CloudSystem& system, WorkQueue& main, WorkQueue& background,
                           Writer write, Now now)
    : system_(system),
      main_(main),
      background_(background),
      write_(std::move(write)),
      now_(std::move(now)) {}

void CloudFetcher::download(const std::string& path) {
    auto tracked = pending_.find(path);
    if (tracked != pending_.end()) {
        if (tracked->second.last >= 0) write_({{"path", path}, {"fraction", tracked->second.last}});
        return;
    }
    if (!system_.isDataless(path)) {
        write_({{"path", path}, {"done", true}});
        return;
    }
    int64_t size = system_.fileSize(path);
    auto capacity = system_.availableCapacity(path);
    if (capacity && *capacity < size) {
        write_({{"path", path}, {"noSpace", true}, {"need", size}, {"free", *capacity}});
        return;
    }
    startDownload(path);
}

void CloudFetcher::startDownload(const std::string& path) {
    std::weak_ptr<CloudFetcher> weak = weak_from_this();
    WorkQueue& main = main_;
    platform::CloudProgressHandler observer;
    observer.progress = [weak, &main, path](double fraction) {
        main.post([weak, path, fraction] {
            if (auto fetcher = weak.lock()) fetcher->progress(path, fraction);
        });
    };
    // An ended download is looked at at once rather than at the next poll.
    observer.ended = [weak, &main, path] {
        main.post([weak, path] {
            if (auto fetcher = weak.lock()) fetcher->check(path);
        });
    };
    // Subscribed first, so that not even the first fraction of the download is missed.
    platform::CloudSubscription subscriber = system_.subscribe(path, observer);
    pending_[path] = Pending{subscriber, -1, std::nullopt};
    debug("cloud: downloading " + path);
    if (auto startError = system_.startDownloading(path)) {
        pending_[path].fallingBack = true;
        fallBackToReading(path, *startError);
    }
}

// The download could not be started: read the file's first byte instead, which brings its
// content where the system fetches on reading. A failed read is the error to report; a read that
// succeeds brought nothing here (a placeholder reads as its holes), so the reason the download
// could not start is reported instead of waiting for a completion that cannot come.
void CloudFetcher::fallBackToReading(const std::string& path, const std::string& startError) {
    std::weak_ptr<CloudFetcher> weak = weak_from_this();
    CloudSystem& system = system_;
    WorkQueue& main = main_;
    background_.post([weak, &system, &main, path, startError] {
        std::optional<int> readError = system.readFirstByte(path);
        std::string message = readError ? std::strerror(*readError) : startError;
        main.post([weak, path, message] {
            auto fetcher = weak.lock();
            // A poll may have settled the path meanwhile (it was made local, or removed).
            if (fetcher && fetcher->pending().count(path)) fetcher->fail(path, message);
        });
    });
}

void CloudFetcher::progress(const std::string& path, double fraction) {
    auto tracked = pending_.find(path);
    if (tracked == pending_.end() || std::isnan(fraction) || fraction < 0) return;
    Pending& record = tracked->second;
    CloudClock::time_point now = now_();
    bool moved = std::fabs(fraction - record.last) >= CLOUD_PROGRESS_STEP;
    bool quietLongEnough = !record.lastAt || now - *record.lastAt > CLOUD_PROGRESS_QUIET;
    if (!moved && !(fraction != record.last && quietLongEnough)) return;
    record.last = fraction;
    record.lastAt = now;
    write_({{"path", path}, {"fraction", fraction}});
}

void CloudFetcher::fail(const std::string& path, const std::string& message) {
    finish(path);
    write_({{"path", path}, {"error", message}});
}

void CloudFetcher::finish(const std::string& path) {
    auto tracked = pending_.find(path);
    if (tracked == pending_.end()) return;
    if (tracked->second.subscriber) system_.unsubscribe(*tracked->second.subscriber);
    pending_.erase(tracked);
}

void CloudFetcher::poll() {
    std::vector<std::string> paths;
    for (const auto& [path, record] : pending_)
        paths.push_back(path);
    for (const std::string& path : paths)
        check(path);
}

void CloudFetcher::check(const std::string& path) {
    auto tracked = pending_.find(path);
    if (tracked == pending_.end()) return;
    if (!system_.isDataless(path)) {
        finish(path);
        write_({{"path", path}, {"done", true}});
        return;
    }
    if (tracked->second.fallingBack) return;
    platform::CloudDownloadStatus status = system_.downloadStatus(path);
    if (status.error) {
        fail(path, *status.error);
    } else if (!status.running) {
        // The download ended and made its file local, but the path names a placeholder again (a
        // sync tool put one back): nothing is under way that could finish it.
        fail(path, MESSAGE_PLACEHOLDER_AGAIN);
    }
}

}  // namespace tw
