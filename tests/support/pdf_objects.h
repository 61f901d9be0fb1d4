// PDF documents written by hand in tests, where exact objects matter (counts, boxes, damage).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tw::test {

// A whole PDF file of `objects`, numbered from 1 in order, object 1 being the catalog: header,
// the objects, a cross-reference table with their exact offsets and the trailer.
inline std::string pdfOfObjects(const std::vector<std::string>& objects) {
    std::string file = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

}  // namespace tw::test
