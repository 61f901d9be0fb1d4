#include "ocr/ocr_pdf.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "core/numbers.h"
#include "core/options.h"
#include "core/reply.h"
#include "ocr/ocr_common.h"
#include "ocr/recognize.h"
#include "ocr/tile_plan.h"
#include "ocr/tile_reading.h"
#include "platform/parallel/parallel.h"
#include "platform/textbreak/textbreak.h"

namespace tw {

using platform::PdfDocument;
using platform::PdfOpenFailure;
using platform::PdfPage;
using platform::Picture;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double POINTS_PER_INCH = 72.0;
// A canvas past this many pixels belongs to a page less than a pixel thick at the capped scale
// (any other page stays within OCR_PDF_MAX_PIXELS plus its rounding): it is refused rather than
// drawn as an endless strip.
constexpr double OCR_PDF_MAX_CANVAS_PIXELS = 2 * OCR_PDF_MAX_PIXELS;

constexpr const char* MESSAGE_PDF_UNREADABLE = "This PDF can't be opened.";
constexpr const char* MESSAGE_PDF_LOCKED = "This PDF needs a password.";

int64_t elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The non-empty pieces of `text` between the separators.
std::vector<std::string> piecesOf(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The page numbers of one item of a page list.
std::vector<int64_t> numbersOf(const std::string& item) {
    std::vector<int64_t> numbers;
    for (const auto& piece : piecesOf(item, '-')) {
        if (auto number = parseInteger(trimmed(piece))) numbers.push_back(*number);
    }
    return numbers;
}

// What the watchdog may report while pages are still being read: the page count and the records
// finished so far. Pages finish in any order when read in parallel; a time-out reply holds only the
// unbroken run of finished records from the start of the list, as one page after another would.
class PdfProgress {
  public:
    void begin(int64_t pageCount, size_t selected) {
        std::lock_guard hold(lock_);
        pageCount_ = pageCount;
        records_.assign(selected, std::nullopt);
    }

    void finish(size_t index, Json record) {
        std::lock_guard hold(lock_);
        records_[index] = std::move(record);
        while (done_ < records_.size() && records_[done_])
            ++done_;
    }

    // The records of the run finished from the start, in list order.
    Json finished() {
        std::lock_guard hold(lock_);
        return finishedRun();
    }

    Json timeoutReply(double seconds) {
        Json reply = ocrTimeoutReply(seconds);
        std::lock_guard hold(lock_);
        reply["pageCount"] = pageCount_;
        reply["pages"] = finishedRun();
        return reply;
    }

  private:
    Json finishedRun() const {
        Json pages = Json::array();
        for (size_t i = 0; i < done_; ++i)
            pages.push_back(*records_[i]);
        return pages;
    }

    std::mutex lock_;
    int64_t pageCount_ = 0;
    std::vector<std::optional<Json>> records_;  // one per selected page, in list order
    size_t done_ = 0;                           // records_[0 .. done_) are all finished
};

// Documents for the threads that read pages: each thread holds one of its own while it works.
class DocumentPool {
  public:
    explicit DocumentPool(const PdfDocument& first) : opener_(first), spare_{first} {}

    std::optional<PdfDocument> take() {
        {
            std::lock_guard hold(lock_);
            if (!spare_.empty()) {
                PdfDocument document = std::move(spare_.back());
                spare_.pop_back();
                return document;
            }
        }
        auto opening = opener_.reopen();
        if (auto* document = std::get_if<PdfDocument>(&opening)) return std::move(*document);
        return std::nullopt;
    }

    void giveBack(PdfDocument document) {
        std::lock_guard hold(lock_);
        spare_.push_back(std::move(document));
    }

  private:
    const PdfDocument opener_;  // only ever reopened, which any thread may do
    std::mutex lock_;
    std::vector<PdfDocument> spare_;
};

Json failedPage(Json record) {
    record["error"] = "failed";
    return record;
}

Json failedReading(Json record, const std::string& description) {
    record["error"] = "failed";
    record["message"] = description;
    return record;
}

// The record of page `p`: its text count, or what reading its rendering found.
Json readPage(const PdfDocument& document, int64_t p, const OcrPdfOptions& options) {
    Json record = {{"page", p}};
    auto page = document.page(p - 1);
    if (!page) return failedPage(std::move(record));
    size_t chars = platform::alphanumericCount(page->text());
    if (chars >= 1) {
        record["text"] = true;
        record["chars"] = chars;
        return record;
    }
    auto rendering = renderPdfPage(*page, options.dpi);
    if (!rendering) return failedPage(std::move(record));
    int64_t width = rendering->width(), height = rendering->height();
    bool large = double(std::max(width, height)) > OCR_PDF_TILE_ABOVE;
    LinesResult whole =
        recognizeLines(large ? scaledDown(*rendering, OCR_PDF_MAX_SIDE) : *rendering);
    if (whole.failure) return failedReading(std::move(record), *whole.failure);
    record["lines"] = std::move(whole.lines);
    if (large && options.wholeOnly) {
        record["more"] = true;
    } else if (large) {
        auto plan = tilePlan(double(width), double(height), OCR_PDF_TILE_MAX_MAG);
        TilesResult tiles =
            readTiles(*rendering, plan, 0, std::numeric_limits<double>::infinity(), 1.0);
        if (tiles.failure) return failedReading(std::move(record), *tiles.failure);
        record["tiles"] = std::move(tiles.tiles);
    }
    record["w"] = width;
    record["h"] = height;
    return record;
}

// Reads the selected pages, several at a time on a machine with more cores, and hands each record
// to `progress` as it is finished.
void readPages(const PdfDocument& document, const std::vector<int64_t>& pages,
               const OcrPdfOptions& options, PdfProgress& progress) {
    DocumentPool pool(document);
    std::atomic<size_t> next{0};
    size_t workers = std::min<size_t>(pages.size(), size_t(OCR_PDF_MAX_WORKERS));
    // Each worker takes the next page of the list, so the pages finish roughly in list order and
    // the run a time-out reply can hold keeps growing.
    platform::concurrentPerform(workers, [&](size_t) {
        auto own = pool.take();
        if (!own) return;  // the other workers read the pages
        for (size_t i = next.fetch_add(1); i < pages.size(); i = next.fetch_add(1)) {
            progress.finish(i, readPage(*own, pages[i], options));
        }
        pool.giveBack(std::move(*own));
    });
}

}  // namespace

std::optional<OcrPdfOptions> ocrPdfOptions(const Args& list) {
    if (list.size() < 2) return std::nullopt;
    OcrPdfOptions options;
    options.path = list[1];
    options.background = hasFlag(list, "--background");
    options.timeout = decimalOption(list, "--timeout").value_or(options.timeout);
    options.dpi = std::clamp(decimalOption(list, "--dpi").value_or(options.dpi), OCR_PDF_MIN_DPI,
                             OCR_PDF_MAX_DPI);
    options.pages = optionValue(list, "--pages");
    options.wholeOnly = hasFlag(list, "--whole-only");
    return options;
}

std::vector<int64_t> parsePageList(const std::optional<std::string>& text, int64_t pageCount) {
    std::vector<int64_t> pages;
    if (pageCount <= 0) return pages;
    if (!text || text->empty()) {
        for (int64_t p = 1; p <= pageCount; ++p)
            pages.push_back(p);
        return pages;
    }
    std::vector<bool> taken(size_t(pageCount) + 1, false);
    for (const auto& item : piecesOf(*text, ',')) {
        std::vector<int64_t> numbers = numbersOf(item);
        if (numbers.empty()) continue;
        int64_t first = numbers[0];
        int64_t last = numbers.size() > 1 ? numbers[1] : first;
        if (last < first) continue;
        // Clipped before the walk, so that a huge range costs no more than the page count.
        for (int64_t p = std::max<int64_t>(first, 1); p <= std::min(last, pageCount); ++p) {
            if (taken[size_t(p)]) continue;
            taken[size_t(p)] = true;
            pages.push_back(p);
        }
    }
    return pages;
}

std::optional<Picture> renderPdfPage(const PdfPage& page, double dpi) {
    platform::PdfBox box = page.cropBox();
    bool quarterTurn = page.rotation() % 180 != 0;
    double w = quarterTurn ? box.height : box.width;
    double h = quarterTurn ? box.width : box.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w * h)) return std::nullopt;
    double scale = dpi / POINTS_PER_INCH;
    if (scale * std::max(w, h) > OCR_PDF_TILE_ABOVE) {
        scale = std::min(scale, std::sqrt(OCR_PDF_MAX_PIXELS / (w * h)));
    }
    double canvasW = std::ceil(w * scale), canvasH = std::ceil(h * scale);
    if (!(canvasW >= 1) || !(canvasH >= 1) || canvasW * canvasH > OCR_PDF_MAX_CANVAS_PIXELS) {
        return std::nullopt;
    }
    auto bitmap = page.render(scale, int64_t(canvasW), int64_t(canvasH));
    if (!bitmap) return std::nullopt;
    return Picture::fromGrey(std::move(bitmap->pixels), bitmap->width, bitmap->height,
                             scale * POINTS_PER_INCH);
}

Picture scaledDown(const Picture& image, double maxSide) {
    double width = double(image.width()), height = double(image.height());
    double longer = std::max(width, height);
    if (maxSide >= longer) return image;
    double f = maxSide / longer;
    int64_t copyW = std::max<int64_t>(1, int64_t(roundAway(width * f)));
    int64_t copyH = std::max<int64_t>(1, int64_t(roundAway(height * f)));
    return image.drawnOnWhite(copyW, copyH).value_or(image);
}

void ocrPdf(const Args& list) {
    auto options = ocrPdfOptions(list);
    if (!ocrMayRead(options ? &options->path : nullptr, options && options->background)) return;
    auto start = Clock::now();
    auto progress = std::make_shared<PdfProgress>();
    double timeout = options->timeout;
    ocrWatchdog(timeout, [progress, timeout] { return progress->timeoutReply(timeout); });

    auto opening = PdfDocument::open(options->path);
    if (auto* failure = std::get_if<PdfOpenFailure>(&opening)) {
        ocrReply(*failure == PdfOpenFailure::Locked
                     ? failureReply("locked", MESSAGE_PDF_LOCKED)
                     : failureReply("unreadable", MESSAGE_PDF_UNREADABLE));
        return;
    }
    auto& document = std::get<PdfDocument>(opening);
    int64_t pageCount = document.pageCount();
    std::vector<int64_t> pages = parsePageList(options->pages, pageCount);
    progress->begin(pageCount, pages.size());
    readPages(document, pages, *options, *progress);
    ocrReply({{"ok", true},
              {"pageCount", pageCount},
              {"ms", elapsedMs(start)},
              {"pages", progress->finished()}});
}

}  // namespace tw
