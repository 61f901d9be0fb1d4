// tw-test-viewer: a small document viewer for the window tests. It opens one window per document
// named on its command line, titled "NAME - Test Viewer", and stays while any of its documents
// exists (tests remove their temporary folders, and so end their viewers), two minutes at most.
// What the window does
// depends on the document's extension:
//   .twfixed  the window keeps a fixed size of 300 x 200 (its size hints forbid any other)
//   .twnever  the viewer starts but never maps a window
//   .twexit   the viewer ends at once
//   .twlate   the window maps after 1.5 seconds
//   anything else: an ordinary resizable 400 x 300 window
// "--child" makes the viewer start a copy of itself for the documents and end, as launchers do.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void openWindow(Display* display, const std::string& document) {
    bool fixed = endsWith(document, ".twfixed");
    int width = fixed ? 300 : 400;
    int height = fixed ? 200 : 300;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, width, height,
                                        0, 0, WhitePixel(display, DefaultScreen(display)));
    std::string title = baseName(document) + " - Test Viewer";
    XStoreName(display, window, title.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("tw-test-viewer"), const_cast<char*>("TwTestViewer")};
    XSetClassHint(display, window, &hint);
    if (fixed) {
        XSizeHints* size = XAllocSizeHints();
        size->flags = PMinSize | PMaxSize;
        size->min_width = size->max_width = width;
        size->min_height = size->max_height = height;
        XSetWMNormalHints(display, window, size);
        XFree(size);
    }
    XMapWindow(display, window);
}

bool anyExists(const std::vector<std::string>& documents) {
    struct stat status;
    for (const std::string& document : documents) {
        if (stat(document.c_str(), &status) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> documents;
    bool child = false;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--child") == 0) {
            child = true;
        } else {
            documents.emplace_back(argv[index]);
        }
    }
    if (child) {
        if (fork() == 0) {
            std::vector<char*> args{argv[0]};
            for (std::string& document : documents)
                args.push_back(document.data());
            args.push_back(nullptr);
            execv("/proc/self/exe", args.data());
            _exit(1);
        }
        return 0;
    }
    for (const std::string& document : documents) {
        if (endsWith(document, ".twexit")) return 0;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    for (const std::string& document : documents) {
        if (endsWith(document, ".twnever")) continue;
        if (endsWith(document, ".twlate"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        openWindow(display, document);
    }
    XFlush(display);
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end && anyExists(documents)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
