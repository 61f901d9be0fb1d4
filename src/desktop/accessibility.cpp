/*
 * Scores how surely a window shows a document and forwards window listing, placing and frame
 * reading to the window system object. The window form of `matchScore` fetches both attributes
 * through `axCopy` and leaves the ranking to the attribute form; since `axCopy` answers only for
 * "AXTitle", that route never scores above 1.
 */
#include "desktop/accessibility.h"

#include <filesystem>

#include "desktop/file_url.h"

namespace tw {

namespace {

// The path named by a document attribute, standardized: a file URL or a plain path.
std::string standardized(const std::string& path) {
    // Purely textual: "/a/../b" becomes "/b" without touching the disk, so symbolic links stay
    // unresolved.
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::vector<WindowId> windowsOf(Windows& windows, pid_t pid) {
    return windows.windowsOf(pid);
}

std::optional<std::string> axCopy(Windows& windows, WindowId window, std::string_view attribute) {
    if (attribute == "AXTitle") return windows.title(window);
    return std::nullopt;
}

int matchScore(const std::optional<std::string>& document, const std::optional<std::string>& title,
               const std::string& path) {
    if (document) {
        auto named = pathOfFileUrl(*document);
        if (named && standardized(*named) == standardized(path)) return 2;
        if (*document == path) return 2;
    }
    if (title && !title->empty()) {
        std::string name = lastComponent(path);
        if (title->find(name) != std::string::npos) return 1;
        std::string stem = std::filesystem::path(name).stem().string();
        // Catches titles that drop the extension, as "report" for "report.pdf". Stems under three
        // bytes, like "ab", would turn up inside unrelated titles.
        if (stem.size() >= 3 && title->find(stem) != std::string::npos) return 1;
    }
    return 0;
}

int matchScore(Windows& windows, WindowId window, const std::string& path) {
    return matchScore(axCopy(windows, window, "AXDocument"), axCopy(windows, window, "AXTitle"),
                      path);
}

bool place(Windows& windows, WindowId window, double x, double y, double w, double h) {
    return windows.place(window, {x, y, w, h});
}

std::optional<platform::WindowFrame> frameOf(Windows& windows, WindowId window) {
    return windows.frameOf(window);
}

}  // namespace tw
