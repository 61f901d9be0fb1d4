#include "platform/pdf/pdf.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <Catalog.h>
#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/gfile.h>
#include <splash/SplashBitmap.h>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

constexpr double POINTS_PER_INCH = 72.0;
constexpr uint8_t WHITE = 255;

void ignoreError(ErrorCategory, Goffset, const char*) {}

// poppler starts once per process. It explains every damaged object on standard error, which
// belongs to our debug lines.
void startPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!globalParams) globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
        setErrorCallback(ignoreError);
    });
}

// The process's resident memory in bytes; 0 when it cannot be read.
uint64_t residentBytes() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

// Gives up a page whose drawing grows the process past its limit. poppler asks every few
// operators whether to stop; the memory is read only every CHECKS_PER_READING questions.
class MemoryGuard {
  public:
    explicit MemoryGuard(uint64_t limit) : ceiling_(saturatedSum(residentBytes(), limit)) {}

    // What poppler freed of a page given up goes back to the system, or it would count against
    // the next page as a start already that much higher.
    ~MemoryGuard() {
        if (gaveUp_) malloc_trim(0);
    }

    static bool shouldStop(void* data) { return static_cast<MemoryGuard*>(data)->check(); }
    bool gaveUp() const { return gaveUp_; }

  private:
    static constexpr int CHECKS_PER_READING = 32;

    static uint64_t saturatedSum(uint64_t a, uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    }
    bool check() {
        if (!gaveUp_ && ++checks_ % CHECKS_PER_READING == 0) gaveUp_ = residentBytes() > ceiling_;
        return gaveUp_;
    }

    uint64_t ceiling_;
    int checks_ = 0;
    bool gaveUp_ = false;
};

// A file descriptor closed when the last document on it goes.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The regular file at `path`, opened without waiting on a pipe or device. An empty file is no
// document, and poppler would try to repair it.
std::shared_ptr<OpenFile> openRegular(const std::string& path) {
    auto file = std::make_shared<OpenFile>();
    file->fd = openRegularFile(path);
    if (file->fd < 0) return nullptr;
    struct stat st;
    if (fstat(file->fd, &st) != 0 || st.st_size == 0) return nullptr;
    return file;
}

// One leaf of the page tree, in reading order.
struct Leaf {
    Ref ref = Ref::INVALID();
    bool usable = false;  // a dictionary poppler can make a page of
};

bool isPageDictionary(Object& object) {
    return object.isDict("Page") || (object.isDict() && !object.getDict()->hasKey("Kids"));
}

// The leaves of the page tree in reading order, at most `wanted` of them. A kid that is not a
// dictionary (a missing or damaged object) still holds its place, as an unusable leaf, so that the
// pages after it keep their numbers; a loop back into the tree is not followed.
std::vector<Leaf> pageLeaves(XRef* xref, size_t wanted) {
    std::vector<Leaf> leaves;
    Object catalog = xref->getCatalog();
    if (!catalog.isDict()) return leaves;
    struct Node {
        Object kids;
        int next = 0;
    };
    std::vector<Node> path;
    std::set<Ref> visited;
    const Object& rootRef = catalog.dictLookupNF("Pages");
    if (rootRef.isRef()) visited.insert(rootRef.getRef());
    Object root = catalog.dictLookup("Pages");
    if (!root.isDict()) return leaves;
    path.push_back(Node{root.dictLookup("Kids")});
    while (!path.empty() && leaves.size() < wanted) {
        Node& node = path.back();
        if (!node.kids.isArray() || node.next >= node.kids.arrayGetLength()) {
            path.pop_back();
            continue;
        }
        const Object& kidRef = node.kids.arrayGetNF(node.next++);
        if (!kidRef.isRef()) {
            leaves.push_back(Leaf{});
            continue;
        }
        Ref ref = kidRef.getRef();
        Object kid = xref->fetch(ref);
        if (isPageDictionary(kid)) {
            leaves.push_back(Leaf{ref, true});
        } else if (kid.isDict()) {
            if (visited.insert(ref).second) path.push_back(Node{kid.dictLookup("Kids")});
        } else {
            leaves.push_back(Leaf{ref, false});
        }
    }
    return leaves;
}

// Where poppler keeps each page of the tree: for every leaf, poppler's page number (0: none).
// poppler skips a kid that is not a dictionary, which would shift every page after it, and stops
// at a page it cannot make, which would lose every page after it. Pages are therefore matched by
// their object, and a page poppler stops at is hidden from it so that it goes on past it. poppler
// is asked for no more pages than it takes to reach the last usable leaf.
std::vector<int> popplerNumbers(PDFDoc& doc, std::vector<Leaf>& leaves) {
    std::vector<int> numbers(leaves.size(), 0);
    std::multimap<Ref, size_t> leavesOf;  // a page object may stand in the tree more than once
    for (size_t i = 0; i < leaves.size(); ++i) {
        if (leaves[i].usable) leavesOf.emplace(leaves[i].ref, i);
    }
    Catalog* catalog = doc.getCatalog();
    int total = catalog->getNumPages();
    size_t firstUnmatched = 0;
    for (int number = 1; number <= total && !leavesOf.empty();) {
        if (Ref* ref = catalog->getPageRef(number)) {
            // Leaves of one object are stored in tree order: the first left is this one.
            if (auto leaf = leavesOf.lower_bound(*ref);
                leaf != leavesOf.end() && leaf->first == *ref) {
                numbers[leaf->second] = number;
                leavesOf.erase(leaf);
            }
            ++number;
            continue;
        }
        while (firstUnmatched < leaves.size() &&
               (!leaves[firstUnmatched].usable || numbers[firstUnmatched] != 0)) {
            ++firstUnmatched;
        }
        if (firstUnmatched == leaves.size()) break;
        // Not a page to poppler any more: it skips the object and reads on.
        Object hidden(0);
        doc.getXRef()->setModifiedObject(&hidden, leaves[firstUnmatched].ref);
        leaves[firstUnmatched].usable = false;
        auto range = leavesOf.equal_range(leaves[firstUnmatched].ref);
        for (auto it = range.first; it != range.second;) {
            leaves[it->second].usable = false;
            it = leavesOf.erase(it);
        }
    }
    return numbers;
}

}  // namespace

struct PdfDocument::Impl {
    std::shared_ptr<OpenFile> file;
    std::unique_ptr<GooFile> reader;  // read by `document`, so declared before it
    std::unique_ptr<PDFDoc> document;
    // poppler's page number of each page index read so far, 0 for none. Read as far as pages are
    // asked for, so that a page near the start of a long document costs no walk of all its pages.
    std::vector<int> numbers;

    void readTree(int64_t index) {
        int count = document->getNumPages();
        if (index < int64_t(numbers.size()) || index >= count) return;
        size_t wanted = std::min(size_t(count), std::max(size_t(index) + 1, 2 * numbers.size()));
        std::vector<Leaf> leaves = pageLeaves(document->getXRef(), wanted);
        numbers = popplerNumbers(*document, leaves);
        numbers.resize(wanted, 0);  // a tree with fewer leaves than its count says
    }
};

struct PdfPage::Impl {
    std::shared_ptr<PdfDocument::Impl> owner;  // holds the document that holds the page
    Page* page = nullptr;
};

namespace {

PdfOpening openOn(std::shared_ptr<OpenFile> file) {
    startPoppler();
    int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return PdfOpenFailure::Unreadable;
    auto impl = std::make_shared<PdfDocument::Impl>();
    impl->file = std::move(file);
    impl->reader = GooFile::open(fd);
    if (!impl->reader) {
        ::close(fd);
        return PdfOpenFailure::Unreadable;
    }
    auto* stream =
        new FileStream(impl->reader.get(), 0, false, impl->reader->size(), Object(objNull));
    // The empty password opens a document that has only an owner password.
    impl->document = std::make_unique<PDFDoc>(stream, GooString(""), GooString(""));
    if (!impl->document->isOk()) {
        return impl->document->getErrorCode() == errEncrypted ? PdfOpenFailure::Locked
                                                              : PdfOpenFailure::Unreadable;
    }
    return PdfDocument(std::move(impl));
}

void appendText(void* stream, const char* text, int length) {
    if (length > 0) static_cast<std::string*>(stream)->append(text, size_t(length));
}

std::optional<GreyBitmap> renderOn(PDFDoc& document, Page& page, double scale, int64_t width,
                                   int64_t height, uint64_t memoryLimit) {
    SplashColor paper;
    paper[0] = WHITE;
    SplashOutputDev output(splashModeMono8, 1, false, paper, true);
    output.setFontAntialias(true);
    output.setVectorAntialias(true);
    output.setFreeTypeHinting(false, false);
    output.startDoc(&document);
    double resolution = scale * POINTS_PER_INCH;
    // A slice from the upright page's top-left corner sets the canvas size exactly.
    MemoryGuard guard(memoryLimit);
    page.displaySlice(&output, resolution, resolution, 0, false, true, 0, 0, int(width),
                      int(height), false, MemoryGuard::shouldStop, &guard);
    if (guard.gaveUp()) return std::nullopt;
    SplashBitmap* bitmap = output.getBitmap();
    if (!bitmap || !bitmap->getDataPtr() || bitmap->getMode() != splashModeMono8) {
        return std::nullopt;
    }
    GreyBitmap grey;
    grey.width = width;
    grey.height = height;
    grey.pixels.assign(size_t(width) * size_t(height), WHITE);
    // The slice may come out a pixel off where the size in points rounds differently.
    int64_t rows = std::min<int64_t>(height, bitmap->getHeight());
    size_t columns = size_t(std::min<int64_t>(width, bitmap->getWidth()));
    const unsigned char* source = bitmap->getDataPtr();
    for (int64_t row = 0; row < rows; ++row) {
        std::memcpy(grey.pixels.data() + size_t(row) * size_t(width),
                    source + size_t(row) * size_t(bitmap->getRowSize()), columns);
    }
    return grey;
}

}  // namespace

PdfDocument::PdfDocument(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfOpening PdfDocument::open(const std::string& path) {
    auto file = openRegular(path);
    if (!file) return PdfOpenFailure::Unreadable;
    return openOn(std::move(file));
}

PdfOpening PdfDocument::reopen() const {
    return openOn(impl_->file);
}

int64_t PdfDocument::pageCount() const {
    return std::max(0, impl_->document->getNumPages());
}

std::optional<PdfPage> PdfDocument::page(int64_t index) const {
    if (index < 0) return std::nullopt;
    impl_->readTree(index);
    if (index >= int64_t(impl_->numbers.size())) return std::nullopt;
    int number = impl_->numbers[size_t(index)];
    if (number == 0) return std::nullopt;
    Page* page = impl_->document->getPage(number);
    if (!page || !page->isOk()) return std::nullopt;
    return PdfPage(std::make_shared<PdfPage::Impl>(PdfPage::Impl{impl_, page}));
}

PdfPage::PdfPage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::string PdfPage::text(uint64_t memoryLimit) const {
    std::string text;
    // A content stream can hold a string as long as it unpacks to: what poppler cannot allocate
    // leaves the page without a text layer (and, below, without a rendering), not the process.
    try {
        // Content order is all a count needs; laying the text out would cost more than reading it.
        TextOutputDev output(appendText, &text, false, 0, true);
        if (!output.isOk()) return "";
        MemoryGuard guard(memoryLimit);
        impl_->page->display(&output, POINTS_PER_INCH, POINTS_PER_INCH, 0, false, true, false,
                             MemoryGuard::shouldStop, &guard);
        if (guard.gaveUp()) return "";
    } catch (const std::bad_alloc&) {
        return "";
    }
    return text;
}

PdfBox PdfPage::cropBox() const {
    const PDFRectangle* box = impl_->page->getCropBox();
    return PdfBox{box->x1, box->y1, box->x2 - box->x1, box->y2 - box->y1};
}

int PdfPage::rotation() const {
    // poppler keeps 0, 90, 180 or 270 and treats any other angle as 0.
    int rotate = impl_->page->getRotate();
    return rotate == 90 || rotate == 180 || rotate == 270 ? rotate : 0;
}

std::optional<GreyBitmap> PdfPage::render(double scale, int64_t width, int64_t height,
                                          uint64_t memoryLimit) const {
    if (!(scale > 0) || width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        return std::nullopt;
    }
    try {
        return renderOn(*impl_->owner->document, *impl_->page, scale, width, height, memoryLimit);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace tw::platform
