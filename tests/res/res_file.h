// Reads a compiled resource file (.res): a sequence of resources, each a
// header (DataSize, HeaderSize, TYPE, NAME, DataVersion, MemoryFlags,
// LanguageId, Version, Characteristics) followed by its data, both starting
// on four-byte boundaries; the first resource is an empty one.
#pragma once

#include "platform/core/utf16.h"
#include "platform/winapi.h"

#include <cstddef>
#include <string>
#include <vector>

namespace res_file {

// Little-endian fields of a byte block; any read past the end sets failed.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    bool failed = false;
    size_t at = 0;

    BYTE byte() { return fits(1) ? data_[at++] : 0; }
    WORD word() {
        if (!fits(2)) return 0;
        WORD w = (WORD)(data_[at] | data_[at + 1] << 8);
        at += 2;
        return w;
    }
    DWORD dword() {
        DWORD low = word();
        return low | (DWORD)word() << 16;
    }
    short signedWord() { return (short)word(); }
    void align4() { at = (at + 3) & ~(size_t)3; }
    // A NUL-terminated UTF-16 string.
    std::u16string string() {
        std::u16string s;
        while (WORD c = word()) s.push_back((char16_t)c);
        return s;
    }
    std::vector<BYTE> bytes(size_t n) {
        if (!fits(n)) return {};
        std::vector<BYTE> v(data_ + at, data_ + at + n);
        at += n;
        return v;
    }

private:
    bool fits(size_t n) {
        if (!failed && at + n <= size_) return true;
        failed = true;
        return false;
    }
    const BYTE* data_;
    size_t size_;
};

// A field that holds either an ordinal (0xFFFF, then the number) or a
// string; an empty string is a lone 0x0000.
struct NameOrOrdinal {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::u16string name;
};

inline NameOrOrdinal ReadNameOrOrdinal(Reader& r) {
    NameOrOrdinal n;
    size_t start = r.at;
    if (r.word() == 0xFFFF) {
        n.isOrdinal = true;
        n.ordinal = r.word();
    } else {
        r.at = start;
        n.name = r.string();
    }
    return n;
}

inline std::string Utf8(const std::u16string& s) { return platform::Utf8FromUtf16(s); }

struct Resource {
    NameOrOrdinal type, name;
    WORD memoryFlags = 0;
    WORD language = 0;
    std::vector<BYTE> data;

    bool is(WORD typeOrdinal, WORD id, WORD lang) const {
        return type.isOrdinal && type.ordinal == typeOrdinal && name.isOrdinal && name.ordinal == id &&
               language == lang;
    }
    bool is(const std::u16string& typeName, WORD id, WORD lang) const {
        return !type.isOrdinal && type.name == typeName && name.isOrdinal && name.ordinal == id && language == lang;
    }
};

// Every resource after the leading empty one; false, with *error saying
// where, when the file does not keep to the layout.
inline bool ReadResFile(const std::vector<BYTE>& file, std::vector<Resource>* resources, std::string* error) {
    Reader r(file.data(), file.size());
    resources->clear();
    for (bool first = true; r.at < file.size(); first = false) {
        const size_t start = r.at;
        const DWORD dataSize = r.dword();
        const DWORD headerSize = r.dword();
        Resource res;
        res.type = ReadNameOrOrdinal(r);
        res.name = ReadNameOrOrdinal(r);
        r.align4();
        r.dword();  // DataVersion
        res.memoryFlags = r.word();
        res.language = r.word();
        r.dword();  // Version
        r.dword();  // Characteristics
        if (r.failed || r.at - start != headerSize) {
            *error = "bad header at offset " + std::to_string(start);
            return false;
        }
        res.data = r.bytes(dataSize);
        r.align4();
        if (r.failed) {
            *error = "data past the end at offset " + std::to_string(start);
            return false;
        }
        if (first) {
            if (dataSize != 0 || !res.type.isOrdinal || res.type.ordinal != 0 || !res.name.isOrdinal ||
                res.name.ordinal != 0) {
                *error = "the file does not open with the empty resource";
                return false;
            }
            continue;
        }
        resources->push_back(std::move(res));
    }
    return true;
}

}  // namespace res_file
