/*
 * Streams the document through GLib's markup parser and keeps only the best release so far, so no
 * tree is built. latestReleaseIn puts a Reading on its stack, and the parser hands it to
 * startElement and endElement as `data`. These two track the nesting depth to tell where a tag
 * stands. The result counts only once the whole parse has succeeded.
 */
#include "platform/apps/metainfo.h"

#include <cstring>

#include <glib.h>

namespace tw::platform {

namespace {

struct Release {
    std::string version;
    gint64 time = 0;  // seconds since 1970; 0 when the release states no date
};

struct Reading {
    int depth = 0;
    int componentDepth = -1;     // depth of the document's <component>, -1 outside it
    bool componentRead = false;  // a document describes one component: later ones are ignored
    bool inReleases = false;
    std::optional<Release> newest;
};

// `names` and `values` run in parallel and `names` ends with a null. The returned text belongs to
// the parser and lasts only for the callback.
const char* attribute(const char** names, const char** values, const char* wanted) {
    for (size_t i = 0; names[i]; ++i) {
        if (std::strcmp(names[i], wanted) == 0) return values[i];
    }
    return nullptr;
}

// A release's time: its "timestamp" (seconds) or its "date" (ISO 8601, a day or a moment).
gint64 releaseTime(const char** names, const char** values) {
    if (const char* stamp = attribute(names, values, "timestamp")) {
        char* end = nullptr;
        gint64 seconds = g_ascii_strtoll(stamp, &end, 10);
        // A stamp such as "12x" or "0" is not accepted and falls through to the date.
        if (end && end != stamp && *end == '\0' && seconds > 0) return seconds;
    }
    const char* date = attribute(names, values, "date");
    if (!date) return 0;
    std::string text(date);
    if (text.size() == 10) text += "T00:00:00Z";  // a plain day
    GTimeZone* utc = g_time_zone_new_utc();
    GDateTime* moment = g_date_time_new_from_iso8601(text.c_str(), utc);
    g_time_zone_unref(utc);
    if (!moment) return 0;
    gint64 seconds = g_date_time_to_unix(moment);
    g_date_time_unref(moment);
    return seconds;
}

void startElement(GMarkupParseContext*, const char* element, const char** names,
                  const char** values, void* data, GError**) {
    auto* reading = static_cast<Reading*>(data);
    // The root gets depth 0. endElement decrements before it reads, so a closing tag sees the same
    // depth as its opening tag.
    int depth = reading->depth++;
    if (std::strcmp(element, "component") == 0 && reading->componentDepth < 0 &&
        !reading->componentRead && depth <= 1) {
        reading->componentDepth = depth;  // the document's component (maybe inside <components>)
        return;
    }
    if (reading->componentDepth < 0) return;
    if (depth == reading->componentDepth + 1 && std::strcmp(element, "releases") == 0) {
        reading->inReleases = true;
        return;
    }
    // With <component> at depth 1, <releases> is at 2 and only a <release> at 3 counts; deeper
    // ones are ignored.
    if (!reading->inReleases || depth != reading->componentDepth + 2) return;
    if (std::strcmp(element, "release") != 0) return;
    const char* version = attribute(names, values, "version");
    const char* type = attribute(names, values, "type");
    if (!version || !*version || (type && std::strcmp(type, "development") == 0)) return;
    Release release{version, releaseTime(names, values)};
    // The strict comparison keeps the first listed among equal times, including several undated
    // ones at 0.
    if (!reading->newest || release.time > reading->newest->time) reading->newest = release;
}

void endElement(GMarkupParseContext*, const char* element, void* data, GError**) {
    auto* reading = static_cast<Reading*>(data);
    int depth = --reading->depth;
    if (depth == reading->componentDepth + 1 && std::strcmp(element, "releases") == 0) {
        reading->inReleases = false;
    }
    if (depth == reading->componentDepth) {
        reading->componentDepth = -1;
        reading->componentRead = true;
    }
}

}  // namespace

std::optional<std::string> latestReleaseIn(std::string_view xml) {
    // The parser takes a signed length and reads a negative one as "null-terminated", which a
    // string_view need not be.
    if (xml.size() > static_cast<size_t>(G_MAXSSIZE)) return std::nullopt;
    GMarkupParser parser = {startElement, endElement, nullptr, nullptr, nullptr};
    Reading reading;
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &reading, nullptr);
    // Ending the parse fails on elements left open, so a truncated document yields nothing even if
    // a release was already found.
    bool parsed = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()),
                                               nullptr) &&
                  g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!parsed || !reading.newest) return std::nullopt;
    return reading.newest->version;
}

}  // namespace tw::platform
