#include "platform/recognizer/recognizer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace tw::platform {

namespace {

// Chosen by measurement (bench/ocr): automatic page segmentation kept every character of printed
// documents and found a sign inside a photo, where sparse-text segmentation lost full stops and
// missed the sign, at about the same cost.
constexpr auto PAGE_SEGMENTATION = tesseract::PSM_AUTO;
constexpr const char* DEFAULT_LANGUAGE = "en-US";
constexpr const char* DEFAULT_TESSDATA = "/usr/share/tesseract-ocr/5/tessdata";

struct LanguageName {
    const char* tesseract;
    const char* bcp47;
};

constexpr LanguageName LANGUAGE_NAMES[] = {
    {"eng", "en-US"}, {"deu", "de-DE"},       {"fra", "fr-FR"},       {"spa", "es-ES"},
    {"ita", "it-IT"}, {"por", "pt-BR"},       {"nld", "nl-NL"},       {"swe", "sv-SE"},
    {"dan", "da-DK"}, {"nor", "nb-NO"},       {"fin", "fi-FI"},       {"pol", "pl-PL"},
    {"ces", "cs-CZ"}, {"slk", "sk-SK"},       {"hun", "hu-HU"},       {"ron", "ro-RO"},
    {"tur", "tr-TR"}, {"rus", "ru-RU"},       {"ukr", "uk-UA"},       {"bul", "bg-BG"},
    {"ell", "el-GR"}, {"heb", "he-IL"},       {"ara", "ar-SA"},       {"hin", "hi-IN"},
    {"tha", "th-TH"}, {"vie", "vi-VN"},       {"ind", "id-ID"},       {"jpn", "ja-JP"},
    {"kor", "ko-KR"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"cat", "ca-ES"},
    {"hrv", "hr-HR"}, {"slv", "sl-SI"},       {"est", "et-EE"},       {"lav", "lv-LV"},
    {"lit", "lt-LT"}, {"srp", "sr-RS"},
};

std::string bcp47Of(const std::string& code) {
    for (const auto& name : LANGUAGE_NAMES) {
        if (code == name.tesseract) return name.bcp47;
    }
    return code;
}

std::string tesseractCodeOf(const std::string& language) {
    for (const auto& name : LANGUAGE_NAMES) {
        if (language == name.bcp47) return name.tesseract;
    }
    return language;
}

std::string tessdataFolder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix && *prefix ? prefix : DEFAULT_TESSDATA;
}

// Language data that is not a language.
bool isLanguageData(const std::string& code) {
    return code != "osd" && code != "equ";
}

struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::string languages;  // what `api` was started with
};

std::atomic<int64_t> passes{0};

// One engine per thread, reused: starting one reads tens of megabytes of model data.
Engine& threadEngine() {
    thread_local Engine engine;
    return engine;
}

std::string languageKey(const std::vector<std::string>& languages) {
    std::string key;
    for (const auto& language : languages) {
        if (!key.empty()) key += '+';
        key += tesseractCodeOf(language);
    }
    return key.empty() ? tesseractCodeOf(DEFAULT_LANGUAGE) : key;
}

// True when the data of every language of "eng+deu" is installed. Checked before starting an
// engine, which would otherwise explain the failure on standard error.
bool haveLanguageData(const std::string& languages) {
    size_t start = 0;
    while (start <= languages.size()) {
        size_t plus = std::min(languages.find('+', start), languages.size());
        std::string code = languages.substr(start, plus - start);
        std::string file = tessdataFolder() + "/" + code + ".traineddata";
        if (code.empty() || code.find('/') != std::string::npos ||
            access(file.c_str(), R_OK) != 0) {
            return false;
        }
        start = plus + 1;
    }
    return true;
}

tesseract::TessBaseAPI* startedEngine(const std::string& languages) {
    Engine& engine = threadEngine();
    if (engine.api && engine.languages == languages) return engine.api.get();
    if (!haveLanguageData(languages)) return nullptr;
    // The image library under the engine reports regions it clips on standard error, which
    // belongs to our debug lines.
    setMsgSeverity(L_SEVERITY_NONE);
    engine.api = std::make_unique<tesseract::TessBaseAPI>();
    engine.languages.clear();
    // The engine's own progress and warning lines would mix with our debug lines.
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {"/dev/null"};
    if (engine.api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                         &values, false) != 0) {
        engine.api.reset();
        return nullptr;
    }
    engine.languages = languages;
    return engine.api.get();
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

std::string takeText(char* text) {
    std::string result = text ? text : "";
    delete[] text;
    return result;
}

// Pixel boxes of the region read (top-left origin, right and bottom exclusive) to normalised space.
struct Normaliser {
    double width;
    double height;
    NormRect operator()(double left, double top, double right, double bottom) const {
        return NormRect{left / width, 1 - bottom / height, (right - left) / width,
                        (bottom - top) / height};
    }
};

// A line as read, with its height in the pixels of the region read.
struct ReadLine {
    TextObservation observation;
    int pixelHeight = 0;
};

// The lines at least `minimumPixels` high.
std::vector<TextObservation> tallEnough(std::vector<ReadLine> lines, int minimumPixels) {
    std::vector<TextObservation> kept;
    for (auto& line : lines) {
        if (line.pixelHeight >= minimumPixels) kept.push_back(std::move(line.observation));
    }
    return kept;
}

struct LineBuilder {
    bool open = false;
    TextObservation line;
    int pixelHeight = 0;
    std::string word;
    std::vector<RecognizedSymbol> wordSymbols;

    void endWord() {
        if (!isBlank(word)) {
            TextCandidate& candidate = *line.top;
            if (!candidate.text.empty()) candidate.text += ' ';
            size_t base = candidate.text.size();
            candidate.text += word;
            for (auto symbol : wordSymbols) {
                symbol.start += base;
                symbol.end += base;
                candidate.symbols.push_back(symbol);
            }
        }
        word.clear();
        wordSymbols.clear();
    }
};

std::vector<ReadLine> readResults(tesseract::TessBaseAPI& api, const Normaliser& normal) {
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    std::vector<ReadLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    LineBuilder current;
    auto endLine = [&] {
        if (!current.open) return;
        current.endWord();
        if (!current.line.top->text.empty()) {
            lines.push_back(ReadLine{std::move(current.line), current.pixelHeight});
        }
        current = LineBuilder{};
    };
    it->Begin();
    do {
        if (it->Empty(RIL_SYMBOL)) continue;
        int left, top, right, bottom;
        if (it->IsAtBeginningOf(RIL_TEXTLINE) || !current.open) {
            endLine();
            current.open = true;
            current.line.top = TextCandidate{};
            if (it->BoundingBox(RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                current.line.box = normal(left, top, right, bottom);
                current.pixelHeight = bottom - top;
            }
            current.line.top->confidence =
                std::clamp(double(it->Confidence(RIL_TEXTLINE)) / 100.0, 0.0, 1.0);
        } else if (it->IsAtBeginningOf(RIL_WORD)) {
            current.endWord();
        }
        std::string symbol = takeText(it->GetUTF8Text(RIL_SYMBOL));
        if (symbol.empty() || !it->BoundingBox(RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
        size_t start = current.word.size();
        current.word += symbol;
        current.wordSymbols.push_back(
            RecognizedSymbol{start, current.word.size(), normal(left, top, right, bottom)});
    } while (it->Next(RIL_SYMBOL));
    endLine();
    return lines;
}

struct PixelRegion {
    int64_t left, top, right, bottom;
};

PixelRegion regionOf(const Raster& image, const std::optional<NormRect>& roi) {
    if (!roi) return {0, 0, image.width, image.height};
    auto clampX = [&](double v) { return std::clamp<int64_t>(std::llround(v), 0, image.width); };
    auto clampY = [&](double v) { return std::clamp<int64_t>(std::llround(v), 0, image.height); };
    return {clampX(roi->x * image.width), clampY((1 - roi->y - roi->height) * image.height),
            clampX((roi->x + roi->width) * image.width), clampY((1 - roi->y) * image.height)};
}

// The engine refuses images with a side past RECOGNIZER_LARGEST_SIDE (a panorama, say). Such a
// region is read reduced by the smallest whole factor that fits: the results are fractions of the
// region, so they need no change.
int64_t reductionFor(const Raster& part) {
    int64_t side = std::max(part.width, part.height);
    return (side + RECOGNIZER_LARGEST_SIDE - 1) / RECOGNIZER_LARGEST_SIDE;
}

// `part` with each factor x factor block of pixels averaged into one, written into `bytes`.
Raster reduced(const Raster& part, int64_t factor, std::vector<uint8_t>& bytes) {
    int64_t width = std::max<int64_t>(1, part.width / factor);
    int64_t height = std::max<int64_t>(1, part.height / factor);
    size_t channels = size_t(part.bytesPerPixel);
    bytes.assign(size_t(width * height) * channels, 0);
    std::vector<uint32_t> sums(size_t(width) * channels);
    for (int64_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        int64_t rows = std::min(factor, part.height - y * factor);
        for (int64_t dy = 0; dy < rows; ++dy) {
            const uint8_t* row = part.data + size_t(y * factor + dy) * part.stride;
            for (int64_t x = 0; x < width; ++x) {
                for (int64_t dx = 0; dx < factor && x * factor + dx < part.width; ++dx) {
                    for (size_t c = 0; c < channels; ++c) {
                        sums[size_t(x) * channels + c] +=
                            row[size_t(x * factor + dx) * channels + c];
                    }
                }
            }
        }
        uint32_t count = uint32_t(rows * factor);
        for (size_t i = 0; i < sums.size(); ++i) {
            bytes[size_t(y * width) * channels + i] = uint8_t(sums[i] / count);
        }
    }
    return Raster{bytes.data(), width, height, part.bytesPerPixel, size_t(width) * channels};
}

// What identifies one reading of a raster: the same pixels, read for the same languages at the
// same stated resolution.
struct ReadingKey {
    uint64_t identity = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string languages;
    int resolution = 0;
    bool operator==(const ReadingKey&) const = default;
};

// The engine reads every line at the raster's own resolution, whether it is handed the whole raster
// or a region of it: a second look at a region of a raster it has just read whole meets the same
// lines at the same scale and reads them the same (measured on printed pages: the same text for
// every line, at four times the cost of the first reading; bench/ocr). Such a region is answered
// from the whole reading, with the lines that lie wholly inside it; lines the region cuts through
// are left out.
class WholeReadings {
  public:
    void remember(const ReadingKey& key, const std::vector<ReadLine>& lines) {
        if (key.identity == 0) return;
        std::lock_guard lock(mutex_);
        key_ = key;
        lines_ = lines;
    }

    std::optional<std::vector<ReadLine>> linesInside(const ReadingKey& key,
                                                     const PixelRegion& region) {
        std::lock_guard lock(mutex_);
        if (key.identity == 0 || key_ != key) return std::nullopt;
        Normaliser toRegion{double(region.right - region.left), double(region.bottom - region.top)};
        std::vector<ReadLine> inside;
        for (const auto& line : lines_) {
            if (!contains(region, line.observation.box, key)) continue;
            TextObservation moved{relocated(line.observation.box, key, region, toRegion), {}};
            if (const auto& top = line.observation.top) {
                TextCandidate candidate = *top;
                for (auto& symbol : candidate.symbols) {
                    symbol.box = relocated(symbol.box, key, region, toRegion);
                }
                moved.top = std::move(candidate);
            }
            inside.push_back(ReadLine{std::move(moved), line.pixelHeight});
        }
        return inside;
    }

  private:
    struct PixelBox {
        double left, top, right, bottom;
    };

    static PixelBox pixelsOf(const NormRect& box, const ReadingKey& key) {
        double w = double(key.width), h = double(key.height);
        return {box.x * w, (1 - box.y - box.height) * h, (box.x + box.width) * w, (1 - box.y) * h};
    }

    static bool contains(const PixelRegion& region, const NormRect& box, const ReadingKey& key) {
        constexpr double SLACK = 1e-6;  // rounding of the normalised figures
        PixelBox p = pixelsOf(box, key);
        return p.left >= double(region.left) - SLACK && p.top >= double(region.top) - SLACK &&
               p.right <= double(region.right) + SLACK && p.bottom <= double(region.bottom) + SLACK;
    }

    static NormRect relocated(const NormRect& box, const ReadingKey& key, const PixelRegion& region,
                              const Normaliser& toRegion) {
        PixelBox p = pixelsOf(box, key);
        double left = double(region.left), top = double(region.top);
        return toRegion(p.left - left, p.top - top, p.right - left, p.bottom - top);
    }

    std::mutex mutex_;
    std::optional<ReadingKey> key_;
    std::vector<ReadLine> lines_;  // normalised to the whole raster
};

// Lays out the image the engine holds and tells whether any of its text lines meets `target`
// (normalised space of the image). The layout is kept: a recognition that follows reuses it.
bool anyLineMeets(tesseract::TessBaseAPI& api, const NormRect& target, int64_t width,
                  int64_t height) {
    double tLeft = target.x * double(width), tRight = (target.x + target.width) * double(width);
    double tTop = (1 - target.y - target.height) * double(height);
    double tBottom = (1 - target.y) * double(height);
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return false;  // nothing on the page
    do {
        int left, top, right, bottom;
        if (!PTIsTextType(it->BlockType())) continue;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        if (std::min<double>(right, tRight) > std::max<double>(left, tLeft) &&
            std::min<double>(bottom, tBottom) > std::max<double>(top, tTop)) {
            return true;
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return false;
}

// The engine allocates and frees buffers of up to a few megabytes for every line. By default the C
// library maps the larger ones afresh and hands freed memory at the top of a heap back to the
// system at once, and the next line faults it all in again. Kept for reuse (up to these bounds), a
// scanned page takes a quarter fewer page faults and about a twentieth less processor time.
void keepFreedMemoryForReuse() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library takes
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
}

// Set as the process starts, before the document or picture to read is loaded.
[[maybe_unused]] const bool freedMemoryKept = (keepFreedMemoryForReuse(), true);

class TesseractRecognizer : public TextRecognizer {
  public:
    RecognitionResult perform(const Raster& image, const RecognitionRequest& request) override {
        if (!image.data || image.width <= 0 || image.height <= 0 ||
            (image.bytesPerPixel != 1 && image.bytesPerPixel != 3)) {
            return RecognitionError{"The picture has no pixels to read."};
        }
        PixelRegion region = regionOf(image, request.regionOfInterest);
        int64_t width = region.right - region.left, height = region.bottom - region.top;
        if (width <= 0 || height <= 0) return std::vector<TextObservation>{};
        int minimumPixels = int(std::ceil(double(request.minimumTextHeight) * double(height)));
        std::string languages = languageKey(request.languages);
        bool whole = width == image.width && height == image.height;
        bool fullScale =
            reductionFor(Raster{nullptr, width, height}) == 1 && reductionFor(image) == 1;
        // A reading restricted to some lines is no whole reading, and answers only for them.
        bool restricted = request.onlyLinesMeeting.has_value();
        ReadingKey key{fullScale && !restricted ? image.identity : 0, image.width, image.height,
                       languages, request.sourceResolution};
        if (!whole) {
            if (auto lines = wholeReadings_.linesInside(key, region)) {
                return tallEnough(std::move(*lines), minimumPixels);
            }
        }
        auto read = readRegion(image, region, languages, request.sourceResolution,
                               request.onlyLinesMeeting);
        if (auto* error = std::get_if<RecognitionError>(&read)) return *error;
        auto& lines = std::get<std::vector<ReadLine>>(read);
        if (whole) wholeReadings_.remember(key, lines);
        return tallEnough(std::move(lines), minimumPixels);
    }

    std::optional<std::vector<std::string>> supportedRecognitionLanguages() override {
        DIR* dir = opendir(tessdataFolder().c_str());
        if (!dir) return std::nullopt;
        const std::string suffix = ".traineddata";
        std::vector<std::string> codes;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
            std::string code = name.substr(0, name.size() - suffix.size());
            if (isLanguageData(code)) codes.push_back(code);
        }
        closedir(dir);
        std::sort(codes.begin(), codes.end());
        std::vector<std::string> languages;
        for (const auto& code : codes)
            languages.push_back(bcp47Of(code));
        return languages;
    }

  private:
    using RegionReading = std::variant<std::vector<ReadLine>, RecognitionError>;

    // One pass of the engine over `region` of the raster; with `meeting` (normalised space of the
    // region), over the lines that meet it.
    static RegionReading readRegion(const Raster& image, const PixelRegion& region,
                                    const std::string& languages, int sourceResolution,
                                    const std::optional<NormRect>& meeting) {
        tesseract::TessBaseAPI* api = startedEngine(languages);
        if (!api) return RecognitionError{"No text recognition data for " + languages + "."};
        // Only the region is handed over, as an image of its own: the engine copies what it gets.
        Raster part{image.data + region.top * image.stride + region.left * image.bytesPerPixel,
                    region.right - region.left, region.bottom - region.top, image.bytesPerPixel,
                    image.stride};
        int64_t factor = reductionFor(part);
        std::vector<uint8_t> reducedBytes;
        if (factor > 1) part = reduced(part, factor, reducedBytes);
        api->SetPageSegMode(PAGE_SEGMENTATION);
        api->SetImage(part.data, int(part.width), int(part.height), part.bytesPerPixel,
                      int(part.stride));
        if (sourceResolution > 0) api->SetSourceResolution(int(sourceResolution / factor));
        passes.fetch_add(1, std::memory_order_relaxed);
        // Recognising only some lines of a layout is out of the engine's reach: a line read in a
        // part of the region cut around it reads differently (measured: other characters on lines
        // of 8 pixels). So a region whose layout has a line that meets the target is recognised
        // whole, which is exact, and one without such a line is not recognised at all.
        if (meeting && !anyLineMeets(*api, *meeting, part.width, part.height)) {
            api->Clear();
            return std::vector<ReadLine>{};
        }
        if (api->Recognize(nullptr) != 0) {
            api->Clear();
            return RecognitionError{"Text recognition failed."};
        }
        // Heights count in the region's own pixels, whatever the engine was handed.
        auto lines = readResults(*api, Normaliser{double(part.width), double(part.height)});
        for (auto& line : lines)
            line.pixelHeight = int(line.pixelHeight * factor);
        api->Clear();
        return lines;
    }

    WholeReadings wholeReadings_;
};

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for the C locale.
std::optional<std::string> localeLanguage(std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

std::optional<NormRect> TextCandidate::boundingBox(size_t start, size_t end) const {
    std::optional<NormRect> box;
    double maxX = 0, maxY = 0;
    for (const auto& symbol : symbols) {
        if (symbol.end <= start || symbol.start >= end) continue;
        const NormRect& r = symbol.box;
        if (!box) {
            box = r;
            maxX = r.x + r.width;
            maxY = r.y + r.height;
            continue;
        }
        box->x = std::min(box->x, r.x);
        box->y = std::min(box->y, r.y);
        maxX = std::max(maxX, r.x + r.width);
        maxY = std::max(maxY, r.y + r.height);
    }
    if (box) {
        box->width = maxX - box->x;
        box->height = maxY - box->y;
    }
    return box;
}

TextRecognizer& systemRecognizer() {
    static TesseractRecognizer recognizer;
    return recognizer;
}

int64_t enginePasses() {
    return passes.load(std::memory_order_relaxed);
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> names;
    auto add = [&](std::optional<std::string> name) {
        if (name && std::find(names.begin(), names.end(), *name) == names.end()) {
            names.push_back(*name);
        }
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string all = list;
        size_t start = 0;
        while (start <= all.size()) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos) colon = all.size();
            add(localeLanguage(all.substr(start, colon - start)));
            start = colon + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable)) add(localeLanguage(value));
    }
    return names;
}

}  // namespace tw::platform

// The engine opens an OpenMP team for every step of its networks, thousands per line. Each engine
// here runs on a thread of its own with OpenMP held to one thread (the module's environment), and a
// team of one still ends with a wake-up system call: about a million calls for ten pages, a sixth
// of the processor time. Defined in the executable (which exports them, see CMakeLists.txt), these
// entry points come before the OpenMP library's and run each step inline on the calling thread, as
// a team of one would: outside a team the OpenMP library answers one thread, number 0, and its
// barriers return at once. A step made of sections is handed its sections one after another.
namespace {

struct InlineSections {
    bool running = false;
    unsigned next = 0;
    unsigned count = 0;
};
thread_local InlineSections inlineSections;

template <typename Function>
Function* openMpEntry(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void GOMP_parallel(void (*step)(void*), void* data, unsigned /*threads*/, unsigned /*flags*/) {
    step(data);
}

void GOMP_parallel_sections(void (*step)(void*), void* data, unsigned /*threads*/, unsigned count,
                            unsigned /*flags*/) {
    InlineSections outer = inlineSections;
    inlineSections = {true, 1, count};
    step(data);
    inlineSections = outer;
}

unsigned GOMP_sections_next() {
    if (!inlineSections.running) return openMpEntry<unsigned()>("GOMP_sections_next")();
    return inlineSections.next <= inlineSections.count ? inlineSections.next++ : 0;
}

void GOMP_sections_end_nowait() {
    if (!inlineSections.running) openMpEntry<void()>("GOMP_sections_end_nowait")();
}

}  // extern "C"
