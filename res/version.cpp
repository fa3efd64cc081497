// The program's version resource.
#include "res/version.h"

#include <cstdio>
#include <cstring>

// The numbers come from the build (res/CMakeLists.txt): the project's version.
#if !defined(CORVANE_VERSION_WORDS) || !defined(CORVANE_VERSION_TEXT)
#error "the build gives the version: CORVANE_VERSION_WORDS and CORVANE_VERSION_TEXT"
#endif

namespace {

// Each pair becomes one text node (type 1) of the string table, in this order. Both version keys
// take the build's text.
const VersionString kStrings[] = {
    {"FileDescription", "Corvane MFC Application"},
    {"FileVersion", CORVANE_VERSION_TEXT},
    {"InternalName", "Corvane"},
    {"LegalCopyright", "Copyright (C) 2024 Corvane"},
    {"OriginalFilename", "Corvane.EXE"},
    {"ProductName", "Corvane Application"},
    {"ProductVersion", CORVANE_VERSION_TEXT},
};

// Writes the little-endian tree one node at a time; a node's length is
// patched in once its children are written.
class Writer {
public:
    std::vector<BYTE> bytes;

    // Writes a node's header: a zero length for end to patch, the value's length, the type, then
    // the key as UTF-16 and padding. It returns the header's offset, and the caller writes the
    // value and any children before calling end.
    size_t begin(const char* key, WORD valueLength, WORD type) {
        align();
        size_t start = bytes.size();
        word(0);
        word(valueLength);
        word(type);
        text(key);
        align();
        return start;
    }
    // The length runs from the header to the buffer's current end, so it takes in the value, the
    // children and their padding. It goes into the two bytes that begin reserved.
    void end(size_t start) {
        size_t length = bytes.size() - start;
        bytes[start] = (BYTE)(length & 0xFF);
        bytes[start + 1] = (BYTE)(length >> 8);
    }
    void word(WORD w) {
        bytes.push_back((BYTE)(w & 0xFF));
        bytes.push_back((BYTE)(w >> 8));
    }
    void dword(DWORD d) {
        word((WORD)(d & 0xFFFF));
        word((WORD)(d >> 16));
    }
    // ASCII to UTF-16, with the terminating NUL.
    void text(const char* s) {
        for (; *s; ++s) word((WORD)(unsigned char)*s);
        word(0);
    }
    // Pads with zeros to a multiple of 4 counted from the buffer's start, which is the resource's
    // start.
    void align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

// Packs words 0 and 1, so {1, 2, 3, 4} gives 0x00010002; low gives 0x00030004.
DWORD high(const WORD v[4]) { return (DWORD)v[0] << 16 | v[1]; }
DWORD low(const WORD v[4]) { return (DWORD)v[2] << 16 | v[3]; }

}  // namespace

const VersionInfo g_versionInfo = {
    {CORVANE_VERSION_WORDS},
    {CORVANE_VERSION_WORDS},
    VS_FFI_FILEFLAGSMASK,
    0,
    VOS__WINDOWS32,
    VFT_APP,
    VFT2_UNKNOWN,
    0x0409,
    0x04b0,
    kStrings,
    sizeof kStrings / sizeof kStrings[0],
};

std::vector<BYTE> BuildVersionResource(const VersionInfo& info) {
    Writer w;
    // The root's value is the fixed file info; the 13 dwords that follow fill the size given here.
    size_t root = w.begin("VS_VERSION_INFO", (WORD)sizeof(VS_FIXEDFILEINFO), 0);
    w.dword(VS_FFI_SIGNATURE);
    w.dword(VS_FFI_STRUCVERSION);
    w.dword(high(info.fileVersion));
    w.dword(low(info.fileVersion));
    w.dword(high(info.productVersion));
    w.dword(low(info.productVersion));
    w.dword(info.fileFlagsMask);
    w.dword(info.fileFlags);
    w.dword(info.fileOS);
    w.dword(info.fileType);
    w.dword(info.fileSubtype);
    w.dword(0);  // no file date
    w.dword(0);

    // StringFileInfo, the language block and VarFileInfo hold no value of their own, only
    // children.
    size_t stringFileInfo = w.begin("StringFileInfo", 0, 1);
    char blockName[9];
    // Eight hex digits, the language and then the code page: 0x0409 and 0x04b0 give "040904b0".
    // The ninth byte holds the NUL.
    std::snprintf(blockName, sizeof blockName, "%04x%04x", info.language, info.codePage);
    size_t table = w.begin(blockName, 0, 1);
    for (size_t i = 0; i < info.stringCount; ++i) {
        const VersionString& s = info.strings[i];
        // A text value's length counts UTF-16 units with the NUL.
        size_t node = w.begin(s.key, (WORD)(std::strlen(s.value) + 1), 1);
        w.text(s.value);
        w.end(node);
    }
    w.end(table);
    w.end(stringFileInfo);

    size_t varFileInfo = w.begin("VarFileInfo", 0, 1);
    // A binary value (type 0) of 4 bytes: the same language and code page words that name the
    // string block.
    size_t translation = w.begin("Translation", 4, 0);
    w.word(info.language);
    w.word(info.codePage);
    w.end(translation);
    w.end(varFileInfo);
    // The nodes are closed innermost first, and the root last, so each length covers every node
    // written inside it.
    w.end(root);
    return w.bytes;
}
