#include "cloud/cloud.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/fetcher.h"
#include "cloud/main_queue.h"
#include "core/bytes_text.h"
#include "core/numbers.h"
#include "core/request.h"

namespace tw {
namespace {

// Reply lines are written whole: the main thread writes them under this lock, and the end of
// input takes it for good before the process exits, so that no line is cut in half.
std::mutex& outputLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void writeReply(const Json& reply) {
    std::lock_guard guard(outputLock());
    emit(reply);
}

[[noreturn]] void endService() {
    outputLock().lock();
    platform::abandonCloudDownloads();
    _exit(0);
}

// The reader of standard input: hands each request to the main thread.
void readRequests(MainQueue* queue, std::weak_ptr<CloudFetcher> weak) {
    LineReader lines(STDIN_FILENO);
    while (auto line = lines.next()) {
        auto request = parseCloudRequest(*line);
        if (!request || request->op != "download") continue;
        queue->postWhenRoom([weak, path = std::move(request->path)] {
            if (auto fetcher = weak.lock()) fetcher->download(path);
        });
    }
    endService();
}

// The signals that ask a process to end. The file manager may end the service with one of them
// rather than by closing its input: it ends the same way, with the temporary files removed.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

void waitForEndingSignal(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    endService();
}

}  // namespace

CloudSettings readCloudSettings() {
    CloudSettings settings;
    const char* limit = std::getenv("TAMBERWICK_CLOUD_BWLIMIT");
    auto bytes = limit ? parseInteger(limit) : std::nullopt;
    if (bytes && *bytes > 0) settings.bytesPerSecond = *bytes;
    return settings;
}

std::optional<CloudRequest> parseCloudRequest(std::string_view line) {
    auto request = parseRequest(line);
    if (!request || !request->is_object()) return std::nullopt;
    auto op = stringField(*request, "op");
    auto path = stringField(*request, "path");
    if (!op || !path || holdsNul(*path)) return std::nullopt;
    return CloudRequest{std::move(*op), std::move(*path)};
}

void cloudMain(const Args&) {
    CloudSettings settings = readCloudSettings();
    // Blocked before any thread starts, so that every thread inherits the mask and only the
    // watcher receives them.
    sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread(waitForEndingSignal, ending).detach();
    // All of these outlive the main thread's loop, which never ends, and are used by the reader
    // until the process exits: never destroyed.
    static auto* system = new CloudSystem({settings.bytesPerSecond});
    static auto* queue = new MainQueue;
    static auto* background = new BackgroundQueue;
    static auto* fetcher = new std::shared_ptr<CloudFetcher>(
        std::make_shared<CloudFetcher>(*system, *queue, *background, writeReply));
    std::thread(readRequests, queue, std::weak_ptr<CloudFetcher>(*fetcher)).detach();
    queue->run(CLOUD_POLL_INTERVAL, [] { (*fetcher)->poll(); });
}

}  // namespace tw
