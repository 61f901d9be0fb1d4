// Recognition fixture requests: reading them and placing their lines and text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/request.h"
#include "ocr/ocr_fixture_request.h"

// Takes the input through document parsing and request reading, ending quietly where either
// refuses, then runs the line placement on each page; no result is checked, so only a crash or
// sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = tw::parseRequest(text);
    if (!document) return 0;
    auto request = tw::readFixtureRequest(*document);
    if (!request) return 0;
    for (const tw::FixturePage& page : request->pages) {
        for (const tw::PlacedLine& line :
             tw::placeDrawnLines(page.lines, static_cast<double>(request->h))) {
            tw::oneLine(line.text);
        }
        // A request whose dpi is zero or negative is still accepted here; its pages just skip this
        // second placement.
        if (request->dpi > 0) tw::placeTextPageLines(page.lines, 800, request->dpi);
    }
    return 0;
}
