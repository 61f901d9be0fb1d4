/*
 * Converts UTF-8 to UTF-16 for ICU's root-locale break iterators and walks their boundaries to
 * collect words or count clusters; the letter and digit count decodes the bytes directly instead.
 * Without an iterator, wordRanges returns an empty list and characterCount falls back to counting
 * code points.
 */
#include "platform/textbreak/textbreak.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tw::platform {

namespace {

std::unique_ptr<icu::BreakIterator> iteratorOver(const icu::UnicodeString& text, bool words) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
              : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return nullptr;
    // The iterator keeps pointing at the caller's string, which must therefore outlive it
    // unchanged.
    it->setText(text);
    return it;
}

// Byte offset in the UTF-8 form of `text` of UTF-16 offset `unit`.
size_t byteOffset(const icu::UnicodeString& text, int32_t unit) {
    size_t bytes = 0;
    for (int32_t i = 0; i < unit;) {
        UChar32 c = text.char32At(i);
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Two units for a code point above U+FFFF, which takes four bytes in UTF-8.
        i += U16_LENGTH(c);
    }
    return bytes;
}

}  // namespace

std::vector<WordRange> wordRanges(const std::string& text) {
    std::vector<WordRange> words;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    auto it = iteratorOver(unicode, true);
    if (!it) return words;
    int32_t start = it->first();
    size_t startByte = 0;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        // Measures just the segment since the last boundary, so the text is not rescanned from its
        // start for each word. In "é a" the segments end at units 1, 2, 3 and bytes 2, 3, 4.
        size_t endByte =
            startByte + byteOffset(unicode.tempSubString(start, end - start), end - start);
        // The status describes the segment that ends at the current boundary; skipped segments
        // still advance both offsets below.
        if (it->getRuleStatus() != UBRK_WORD_NONE) {
            words.push_back(WordRange{size_t(start), size_t(end), startByte, endByte});
        }
        start = end;
        startByte = endByte;
    }
    return words;
}

size_t characterCount(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    auto it = iteratorOver(unicode, false);
    if (!it) return size_t(unicode.countChar32());
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

size_t alphanumericCount(const std::string& text) {
    constexpr uint32_t WANTED = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
    size_t count = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for ill-formed bytes and has already moved i past them.
        if (c >= 0 && (U_GET_GC_MASK(c) & WANTED) != 0) ++count;
    }
    return count;
}

}  // namespace tw::platform
