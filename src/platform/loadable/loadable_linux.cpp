#include "platform/loadable/loadable.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tw::platform {

namespace {

Loadable open(const char* fileName) {
    // Only beside the executable (not the working folder, nor the library search path), so that
    // only our own object of that name can be opened.
    auto folder = executableFolder();
    if (!folder) return Loadable(nullptr, "cannot find the executable's folder");
    std::string path = *folder + "/" + fileName;
    // Loaded objects stay for the life of the process: nothing is ever closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        return Loadable(nullptr, error != nullptr ? error : path + ": cannot be loaded");
    }
    return Loadable(handle, "");
}

}  // namespace

const Loadable& Loadable::beside(const char* fileName) {
    static std::mutex lock;
    static std::map<std::string, Loadable> opened;
    std::lock_guard<std::mutex> hold(lock);
    auto found = opened.find(fileName);
    if (found == opened.end()) found = opened.emplace(fileName, open(fileName)).first;
    return found->second;
}

void* Loadable::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace tw::platform
