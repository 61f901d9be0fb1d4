// Text segmentation: the words of a text, its user-perceived characters and its letters and digits,
// as the platform's Unicode rules find them. Implemented on ICU break iterators in
// textbreak_linux.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tw::platform {

// One word of a UTF-8 text, located both in UTF-16 code units (as replies count) and in bytes.
struct WordRange {
    size_t start16 = 0;
    size_t end16 = 0;
    size_t startByte = 0;
    size_t endByte = 0;
};

// The words of `text` in text order: runs of letters, digits or ideographs; the spaces and
// punctuation between them are not words.
std::vector<WordRange> wordRanges(const std::string& text);

// The number of user-perceived characters (grapheme clusters) of `text`.
size_t characterCount(const std::string& text);

// The number of Unicode scalar values of `text` that are letters, marks or digits (general
// categories L, M and N). Bytes that are not valid UTF-8 count as nothing.
size_t alphanumericCount(const std::string& text);

}  // namespace tw::platform
