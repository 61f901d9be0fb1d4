// A metadata index and content readers whose answers a test sets, counting what was asked.
#pragma once

#include <optional>
#include <string>

#include "platform/contentprobe/contentprobe.h"
#include "platform/metaindex/metaindex.h"

namespace tw::test {

// Stands in for the metadata index and the content readers: a test sets the answers beforehand,
// hands the fakes to the code under test and reads the counters afterwards. The path asked about
// is ignored.
struct FakeIndex : platform::MetadataIndex {
    std::optional<platform::IndexedItem> answer;
    int asked = 0;
    std::optional<platform::IndexedItem> item(const std::string&) override {
        ++asked;
        return answer;
    }
};

// A counter rises even when the answer is empty, which tells a reader that found nothing from one
// that was not asked.
struct FakeProbes : platform::ContentProbes {
    platform::ImageProperties header;
    std::optional<platform::MediaFacts> media;
    std::optional<int64_t> pages;
    int headersRead = 0;
    int mediaOpened = 0;
    int pdfsOpened = 0;

    platform::ImageProperties pictureHeader(const std::string&) override {
        ++headersRead;
        return header;
    }
    std::optional<platform::MediaFacts> mediaFacts(const std::string&) override {
        ++mediaOpened;
        return media;
    }
    std::optional<int64_t> pdfPageCount(const std::string&) override {
        ++pdfsOpened;
        return pages;
    }
};

}  // namespace tw::test
