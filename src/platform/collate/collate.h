// Comparing names as people of the user's language sort them. Implemented on an ICU collator in
// collate_linux.cpp.
#pragma once

#include <memory>
#include <string>

namespace tw::platform {

// Compares names under the user's collation locale (LC_ALL, LC_COLLATE, then LANG), ignoring case
// but not accents: "Alpha" and "alpha" compare equal, "beta" comes after both. Names that are not
// valid UTF-8 compare by their valid parts. Made once, used from one thread.
class NameOrder {
  public:
    NameOrder();
    ~NameOrder();
    NameOrder(const NameOrder&) = delete;
    NameOrder& operator=(const NameOrder&) = delete;

    // True when `a` sorts before `b`.
    bool before(const std::string& a, const std::string& b) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::platform
