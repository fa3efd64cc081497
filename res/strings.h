// The string table as data: one row per id, the text in both languages; and
// how a text of it takes its values.
#pragma once

#include <string>
#include <vector>

struct StringTableEntry {
    unsigned id;
    const char* english;   // language 1033
    const char* japanese;  // language 1041, UTF-8
};

extern const StringTableEntry g_stringTable[];
extern const unsigned g_stringTableSize;

// A text of the table with each "%s" filled in by the values in turn ("%%"
// is a percent sign). Nothing else is read, so a translation can never be
// taken for more values than there are; a "%s" past them is left out.
inline std::string FillIn(const char* format, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (const char* p = format ? format : ""; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < values.size()) out += values[next++];
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
