/*
 * Sorts names with one ICU collator, chosen from the locale environment variables when a NameOrder
 * is made and reused by its later comparisons. Without a collator, or when a comparison fails,
 * before() falls back to plain byte order, so it still gives an answer.
 */
#include "platform/collate/collate.h"

#include <cstdlib>
#include <cstring>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tw::platform {

namespace {

// The locale whose sort order the user chose, as POSIX names it ("de_DE.UTF-8@euro"), turned
// into ICU's form ("de_DE"); the root order for "C", "POSIX" or nothing.
icu::Locale collationLocale() {
    const char* chosen = nullptr;
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to the empty string counts as unset: with LC_ALL="" the choice passes on
        // to LC_COLLATE.
        if (value && *value) {
            chosen = value;
            break;
        }
    }
    if (!chosen || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0 ||
        std::strncmp(chosen, "C.", 2) == 0) {
        return icu::Locale::getRoot();
    }
    std::string name(chosen);
    // Cuts at whichever of "." and "@" comes first, so "de_DE@euro" also gives "de_DE"; a name
    // with neither is kept whole.
    name = name.substr(0, name.find_first_of(".@"));
    return icu::Locale(name.c_str());
}

}  // namespace

struct NameOrder::Impl {
    std::unique_ptr<icu::Collator> collator;
};

NameOrder::NameOrder() : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failed status, so it must be cleared before the
        // second attempt.
        status = U_ZERO_ERROR;
        impl_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength compares letters and accents and leaves out the third level, where case
    // is told apart.
    if (impl_->collator) impl_->collator->setStrength(icu::Collator::SECONDARY);
}

NameOrder::~NameOrder() = default;

bool NameOrder::before(const std::string& a, const std::string& b) const {
    if (!impl_->collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = impl_->collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a < b;
    return result == UCOL_LESS;
}

}  // namespace tw::platform
