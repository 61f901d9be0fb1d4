// Our own shared objects, installed beside the running executable, opened on first use: a request
// that never needs a heavy library (and the many libraries it brings) never pays for loading it.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// The folder of the running executable, where our module executables and shared objects are
// installed; nothing when it cannot be found.
std::optional<std::string> executableFolder();

// A shared object opened once for the life of the process.
class Loadable {
  public:
    // `fileName` (no folder) in the folder of the running executable, opened on the first call
    // with that name; later calls give the same object. Never null: check `loaded()`.
    static const Loadable& beside(const char* fileName);

    bool loaded() const { return handle_ != nullptr; }
    // Why it could not be opened (the loader's words), empty when it was.
    const std::string& error() const { return error_; }

    // The address of the C function `name`, or null when the object is not loaded or lacks it.
    template <typename Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(symbol(name));
    }

    Loadable(void* handle, std::string error) : handle_(handle), error_(std::move(error)) {}

  private:
    void* symbol(const char* name) const;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace tw::platform
