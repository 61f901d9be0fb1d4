/*
 * Turns one request into one reply, steered by the size the picture's header states. ocrPicture
 * refuses an oversized picture, lays a tile plan for a large one, then decodes a single work image
 * and hands it to readTiled when a first tile was asked for, or to readWhole otherwise. The plan
 * is laid at the scale tile mode decodes at, so its tiles fit the work image. A whole reading can
 * tell the caller that tiles are worth asking for. The start time travels along so that the
 * reported milliseconds include opening and decoding.
 */
#include "ocr/ocr_picture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "core/messages.h"
#include "core/options.h"
#include "core/reply.h"
#include "ocr/ink_map.h"
#include "ocr/ocr_common.h"
#include "ocr/picture_ink.h"
#include "ocr/recognize.h"
#include "ocr/tile_plan.h"
#include "ocr/tile_reading.h"
#include "platform/picture/picture.h"

namespace tw {

using platform::ImageSource;
using platform::Picture;

namespace {

using Clock = std::chrono::steady_clock;

// A picture whose longer side is past this gets a tile plan.
constexpr int64_t OCR_PLAN_MIN_SIDE = int64_t(OCR_TILE_SIDE) + 1;

Json unreadable() {
    return failureReply("unreadable", MESSAGE_PICTURE_UNREADABLE);
}

// Which image of the file is read, and how the reply names it.
struct PickedImage {
    int64_t index = 0;
    int64_t pages = 1;
    int64_t page = 0;
};

// For a TIFF the requested page is clamped: with 3 images, page 7 gives index 2 and page -1 gives
// 0. Other types ignore the request and report a single page. The caller has already checked that
// the file holds an image, so count - 1 is not negative.
PickedImage pickImage(const ImageSource& source, int64_t page) {
    if (source.type() != platform::TYPE_TIFF) return {source.primaryIndex(), 1, 0};
    int64_t count = source.count();
    int64_t index = std::max<int64_t>(0, std::min(page, count - 1));
    return {index, count, index};
}

// The source picture's size as its header states it, upright; 0 where the header gives none.
struct SourceSize {
    int64_t w = 0;
    int64_t h = 0;
};

SourceSize sourceSize(const ImageSource& source, int64_t index) {
    auto properties = source.properties(index);
    SourceSize size{properties.pixelWidth.value_or(0), properties.pixelHeight.value_or(0)};
    int64_t orientation = properties.orientation.value_or(1);
    // Orientations 5 to 8 include a quarter turn, so a stored 4000 by 3000 is 3000 by 4000 once
    // upright.
    if (orientation >= 5 && orientation <= 8) std::swap(size.w, size.h);
    return size;
}

Json tooLarge(const SourceSize& size) {
    std::string message =
        "It is " + std::to_string(size.w) + " \u00d7 " + std::to_string(size.h) + " pixels.";
    return {
        {"ok", false}, {"error", "too-large"}, {"w", size.w}, {"h", size.h}, {"message", message}};
}

int64_t elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True when the picture has less ink in all than a single line of text would leave. Runs on its
// own thread: a failure (memory) only means the picture is not found quiet.
bool isQuiet(const Picture& image) {
    try {
        PictureInk source(image);
        return InkMap(source).totalInk() < OCR_INK_MIN;
    } catch (const std::exception&) {
        return false;
    }
}

void readWhole(const Picture& image, bool checkInk, bool offerMore, int64_t tileCount, Json reply,
               Clock::time_point start) {
    bool quiet = false;
    std::thread inkJob;
    if (checkInk) {
        try {
            // The thread writes quiet and reads image by reference, so it must be joined before
            // quiet is used.
            inkJob = std::thread([&] { quiet = isQuiet(image); });
        } catch (const std::system_error&) {
            // No thread to be had: the picture is counted as not quiet, and more is offered.
        }
    }
    LinesResult lines = recognizeLines(image);
    // Joined ahead of the failure return too: destroying a thread that is still joinable ends the
    // process.
    if (inkJob.joinable()) inkJob.join();
    if (lines.failure) {
        ocrReply(failureReply("failed", *lines.failure));
        return;
    }
    reply["ms"] = elapsedMs(start);
    reply["lines"] = std::move(lines.lines);
    // A picture that was not checked, or whose check failed, counts as not quiet, so doubt leads
    // to an offer.
    if (offerMore && !quiet) {
        reply["more"] = true;
        reply["tileCount"] = tileCount;
    }
    ocrReply(reply);
}

void readTiled(const Picture& image, const std::vector<OcrTile>& plan, int64_t from, double budget,
               double scale, Json reply, Clock::time_point start) {
    TilesResult tiles =
        readTiles(image, plan, from, budget, scale, platform::systemRecognizer(), start);
    if (tiles.failure) {
        ocrReply(failureReply("failed", *tiles.failure));
        return;
    }
    reply["ms"] = elapsedMs(start);
    reply["tileCount"] = int64_t(plan.size());
    reply["next"] = tiles.next;
    reply["tiles"] = std::move(tiles.tiles);
    ocrReply(reply);
}

}  // namespace

std::optional<OcrPictureOptions> ocrPictureOptions(const Args& list) {
    if (list.size() < 2) return std::nullopt;
    OcrPictureOptions options;
    options.path = list[1];
    options.background = hasFlag(list, "--background");
    options.timeout = decimalOption(list, "--timeout").value_or(options.timeout);
    options.page = integerOption(list, "--page").value_or(options.page);
    // No default is filled in, because the presence of a value is what asks for tile mode; 0 still
    // counts as a request.
    options.tiles = integerOption(list, "--tiles");
    options.budget = decimalOption(list, "--budget").value_or(options.budget);
    return options;
}

void ocrPicture(const Args& list) {
    auto options = ocrPictureOptions(list);
    if (!options) {
        ocrReply(failureReply("failed", MESSAGE_NO_FILE_NAMED));
        return;
    }
    ocrBackground(options->background);
    if (auto refusal = ocrRefusal(options->path)) {
        ocrReply(*refusal);
        return;
    }
    auto start = Clock::now();
    double timeout = options->timeout;
    // Set up before the file is opened, so that opening and decoding come after it. The callback
    // holds its own copy of timeout and does not depend on this frame.
    ocrWatchdog(timeout, [timeout] { return ocrTimeoutReply(timeout); });

    auto source = ImageSource::open(options->path);
    if (!source || source->count() < 1) {
        ocrReply(unreadable());
        return;
    }
    PickedImage picked = pickImage(*source, options->page);
    SourceSize size = sourceSize(*source, picked.index);
    // Judged before any pixels are decoded. A size with an unknown side multiplies to 0 and
    // passes, which is why known is tested below.
    if (size.w * size.h > OCR_MAX_PIXELS) {
        ocrReply(tooLarge(size));
        return;
    }
    bool known = size.w > 0 && size.h > 0;
    int64_t maxSide = std::max(size.w, size.h);
    double pixels = double(size.w) * double(size.h);
    // The scale that brings the picture within the tile-mode budget: 12000 by 12000 is 144 million
    // pixels, so o is sqrt(100 / 144) = 0.833 and the plan is laid on 10000 by 10000. Smaller
    // pictures keep scale 1.
    double o = known ? std::min(1.0, std::sqrt(OCR_DECODE_PIXELS / pixels)) : 1.0;
    double X = roundAway(double(size.w) * o), Y = roundAway(double(size.h) * o);
    std::vector<OcrTile> plan;
    if (maxSide >= OCR_PLAN_MIN_SIDE) plan = tilePlan(X, Y, OCR_TILE_MAX_MAG);
    // A request for tiles on a picture too small for a plan falls back to a whole reading.
    bool tileMode = options->tiles && maxSide >= OCR_PLAN_MIN_SIDE;

    std::optional<int64_t> longest;
    if (known) {
        // Whole readings have the smaller budget: 9000 by 9000 gives sqrt(36 / 81) = 0.667, hence
        // a longer side of 6000. Tile mode must use o, or the plan's coordinates would not match
        // the image.
        double s = tileMode ? o : std::min(1.0, std::sqrt(OCR_WORK_PIXELS / pixels));
        longest = std::max<int64_t>(1, int64_t(roundAway(s * double(maxSide))));
    }
    auto image = source->thumbnail(picked.index, longest);
    if (!image) {
        ocrReply(unreadable());
        return;
    }
    debug("work image " + std::to_string(image->width()) + " x " + std::to_string(image->height()) +
          " decoded at " + std::to_string(elapsedMs(start)) + " ms");
    Json reply = {{"ok", true},
                  {"w", size.w > 0 ? size.w : image->width()},
                  {"h", size.h > 0 ? size.h : image->height()},
                  {"pages", picked.pages},
                  {"page", picked.page}};
    if (tileMode) {
        readTiled(*image, plan, *options->tiles, options->budget, o, std::move(reply), start);
        return;
    }
    bool scaled = double(image->width()) != X || double(image->height()) != Y;
    // Ink is measured on a work image of exactly the plan's size. The 9000 by 9000 picture above
    // is asked for at 6000, so it counts as scaled and tiles are offered without the check.
    bool checkInk = maxSide >= OCR_PLAN_MIN_SIDE && !scaled;
    bool offerMore = maxSide > int64_t(OCR_TILE_SIDE) && !plan.empty();
    readWhole(*image, checkInk, offerMore, int64_t(plan.size()), std::move(reply), start);
}

}  // namespace tw
