// The Windows resources, checked the way Windows will read them:
// corvane-rcgen writes the script, windres compiles it, and every resource
// of the compiled file is decoded and compared with the tables in res/ and
// with what the Linux build registers from them.
#include "framework/images.h"
#include "platform/resources.h"
#include "platform/winapi.h"
#include "res/artwork_files.h"
#include "res/resources.h"
#include "res/strings.h"
#include "res/templates.h"
#include "res/version.h"
#include "tests/res/res_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using res_file::NameOrOrdinal;
using res_file::Reader;
using res_file::Resource;
using res_file::Utf8;

// Resources are looked up by language id. The string tables are expected under both of these ids,
// and every other resource only under kEnglish.
constexpr WORD kEnglish = 0x0409;
constexpr WORD kJapanese = 0x0411;

// Resource type ordinals, as a .res file holds them.
constexpr WORD kBitmapType = 2, kIconType = 3, kDialogType = 5, kStringType = 6, kGroupIconType = 14,
               kVersionType = 16, kManifestType = 24;

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a path with spaces or quotes stays one word. For example, a'b becomes
// 'a'\''b'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// failure message quoting an absent log is simply empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A uniquely named folder under the system temp directory, removed with all its contents on
// destruction. path stays empty when mkdtemp fails, and callers test for that before using it.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the name must be a writable buffer
        // ending in exactly those six characters.
        std::string name = (fs::temp_directory_path() / "corvane-rcgen-XXXXXX").string();
        if (::mkdtemp(name.data())) path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Errors go into an error_code so the destructor never throws. An empty path is skipped,
        // so nothing is removed when creation failed.
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Runs corvane-rcgen into folder; its messages go to folder/rcgen.log.
bool runRcgen(const fs::path& folder) {
    // Passes the output folder and the artwork folder as arguments. Both stdout and stderr go into
    // the log, so a failed run can show what the generator said.
    std::string command = shellQuote(CORVANE_RCGEN) + " " + shellQuote(folder.string()) + " " +
                          shellQuote(CORVANE_ART_DIR) + " > " + shellQuote((folder / "rcgen.log").string()) +
                          " 2>&1";
    // std::system returns the shell's status, and only zero counts as success.
    return std::system(command.c_str()) == 0;
}

// The script, written and compiled once for every test of the process.
struct Compiled {
    // Owns the temporary folder, so the script, the compiled file and the logs stay on disk until
    // the process ends.
    TempFolder folder;
    // Empty when every step worked; otherwise the reason, which each test's SetUp reports.
    std::string failure;
    // Every resource decoded from the compiled .res file, in file order.
    std::vector<Resource> resources;

    // Linear search for the first resource whose ordinal type, ordinal id and language all match;
    // null when none does.
    const Resource* find(WORD type, WORD id, WORD language) const {
        for (const Resource& r : resources)
            if (r.is(type, id, language)) return &r;
        return nullptr;
    }
    // The same search for a resource whose type is a string name, such as "AVI" below.
    const Resource* find(const std::u16string& type, WORD id, WORD language) const {
        for (const Resource& r : resources)
            if (r.is(type, id, language)) return &r;
        return nullptr;
    }
};

// Makes the folder, runs the generator, compiles the script with windres, decodes the .res file,
// then looks for duplicates. Each step stops at its first failure and leaves the reason in
// failure.
const Compiled& compiled() {
    static Compiled c;
    static bool done = false;
    if (done) return c;
    // done is set before any work is tried, so a failed build is not retried; every later test
    // gets the same failure string.
    done = true;
    const fs::path& dir = c.folder.path;
    if (dir.empty()) {
        c.failure = "cannot make a temporary folder";
        return c;
    }
    if (!runRcgen(dir)) {
        c.failure = "corvane-rcgen failed: " + readFile(dir / "rcgen.log");
        return c;
    }
    // -J rc -O res makes windres read a resource script and write a binary .res file; its output
    // goes to this log.
    const fs::path log = dir / "windres.log";
    std::string command = shellQuote(CORVANE_WINDRES) + " -J rc -O res -i " +
                          shellQuote((dir / "corvane.rc").string()) + " -o " +
                          shellQuote((dir / "corvane.res").string()) + " > " + shellQuote(log.string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        c.failure = "windres failed: " + readFile(log);
        return c;
    }
    std::string file = readFile(dir / "corvane.res");
    std::string error;
    if (!res_file::ReadResFile(std::vector<BYTE>(file.begin(), file.end()), &c.resources, &error)) {
        c.failure = "corvane.res: " + error;
        return c;
    }
    // Windows finds a resource by type, name and language; two alike would hide one.
    std::set<std::tuple<bool, WORD, std::u16string, bool, WORD, std::u16string, WORD>> seen;
    // The key holds both the ordinal and the string form of type and name, plus the language, so a
    // failed insert means the same lookup would match twice. Each repeat overwrites failure, so
    // the message names the last repeat found.
    for (const Resource& r : c.resources)
        if (!seen.insert({r.type.isOrdinal, r.type.ordinal, r.type.name, r.name.isOrdinal, r.name.ordinal, r.name.name,
                          r.language})
                 .second)
            c.failure = "a resource of type " + std::to_string(r.type.ordinal) + Utf8(r.type.name) + ", id " +
                        std::to_string(r.name.ordinal) + " is there twice";
    return c;
}

// Fixture for the tests that need the compiled file. SetUp skips when there is no compiler and
// fails when the shared build failed, so test bodies may use c without checking it.
class CompiledScript : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty CORVANE_WINDRES means there is no compiler to run; the test is skipped, not
        // failed.
        if (std::string(CORVANE_WINDRES).empty())
            GTEST_SKIP() << "x86_64-w64-mingw32-windres (binutils-mingw-w64-x86-64) is not installed: "
                            "the resource script cannot be compiled here";
        c = &compiled();
        ASSERT_TRUE(c->failure.empty()) << c->failure;
    }
    // Points at the single static Compiled shared by all tests. It is set only once SetUp has
    // passed its checks.
    const Compiled* c = nullptr;
};

// ---- dialogs ----------------------------------------------------------------

struct Control {
    // Fields as decodeDialog reads them. helpId exists only in an extended item, and the two forms
    // store style and exStyle in opposite orders.
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    NameOrOrdinal className, title;
    // Length of the creation data after the title; decodeDialog skips that many bytes.
    WORD extraBytes = 0;
};

struct Dialog {
    // True for DLGTEMPLATEEX, which starts with version 1 and signature 0xFFFF.
    bool extended = false;
    DWORD helpId = 0, exStyle = 0, style = 0;
    // The item count from the header; decodeDialog reads exactly this many controls.
    WORD count = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu, className;
    std::u16string caption;
    // weight, italic and charset are filled only for an extended template; a classic one stores
    // just the point size and the face.
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::u16string face;
    std::vector<Control> controls;
};

// DLGTEMPLATEEX or DLGTEMPLATE, then each DLGITEMTEMPLATEEX or
// DLGITEMTEMPLATE on a four-byte boundary. False when the data does not
// hold exactly that.
bool decodeDialog(const std::vector<BYTE>& data, Dialog* d) {
    Reader r(data.data(), data.size());
    WORD version = r.word(), signature = r.word();
    // For a classic template these two words are the halves of its style, so any pair other than 1
    // and 0xFFFF means reading restarts from offset 0.
    d->extended = version == 1 && signature == 0xFFFF;
    if (d->extended) {
        d->helpId = r.dword();
        d->exStyle = r.dword();
        d->style = r.dword();
    } else {
        // Rewind, because the classic header begins with style rather than a version word.
        r.at = 0;
        d->style = r.dword();
        d->exStyle = r.dword();
    }
    d->count = r.word();
    d->x = r.signedWord();
    d->y = r.signedWord();
    d->cx = r.signedWord();
    d->cy = r.signedWord();
    d->menu = res_file::ReadNameOrOrdinal(r);
    d->className = res_file::ReadNameOrOrdinal(r);
    d->caption = r.string();
    // The font block is present only when DS_SETFONT is set in the style.
    if (d->style & DS_SETFONT) {
        d->pointSize = r.word();
        if (d->extended) {
            d->weight = r.word();
            d->italic = r.byte();
            d->charset = r.byte();
        }
        d->face = r.string();
    }
    // The loop stops once the reader has failed, so a short block does not go on decoding; the
    // final check then returns false.
    for (WORD i = 0; i < d->count && !r.failed; ++i) {
        r.align4();
        Control c;
        if (d->extended) {
            c.helpId = r.dword();
            c.exStyle = r.dword();
            c.style = r.dword();
        } else {
            c.style = r.dword();
            c.exStyle = r.dword();
        }
        c.x = r.signedWord();
        c.y = r.signedWord();
        c.cx = r.signedWord();
        c.cy = r.signedWord();
        // The control id is a DWORD only in extended items.
        c.id = d->extended ? r.dword() : r.word();
        c.className = res_file::ReadNameOrOrdinal(r);
        c.title = res_file::ReadNameOrOrdinal(r);
        c.extraBytes = r.word();
        // Skips the creation data so the next item's alignment is measured from the right place.
        r.bytes(c.extraBytes);
        d->controls.push_back(c);
    }
    // Fewer than four bytes may remain: trailing alignment padding is allowed, but not room for
    // more data. For example, 130 bytes read up to offset 128 leave 2 bytes and pass.
    return !r.failed && data.size() - r.at < 4;
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& ch : s) ch = (char)std::toupper((unsigned char)ch);
    return s;
}

// The window classes a template may name by ordinal.
std::optional<WORD> predefinedClass(const std::string& name) {
    // Names are compared upper-cased, so "Button" and "button" both give 0x0080. Any other name
    // gives nullopt and must appear in the template as a string.
    const std::pair<const char*, WORD> classes[] = {{"BUTTON", 0x0080},  {"EDIT", 0x0081},      {"STATIC", 0x0082},
                                                    {"LISTBOX", 0x0083}, {"SCROLLBAR", 0x0084}, {"COMBOBOX", 0x0085}};
    for (auto [n, ordinal] : classes)
        if (upper(name) == n) return ordinal;
    return std::nullopt;
}

// Decodes the English resource of each table dialog and compares its header and every control, in
// order, with the table.
TEST_F(CompiledScript, DialogsAreTheirTemplatesFieldByField) {
    for (const DialogTemplate* t : {&g_mainDialog, &g_aboutDialog}) {
        SCOPED_TRACE("dialog " + std::to_string(t->id));
        const Resource* r = c->find(kDialogType, t->id, kEnglish);
        ASSERT_NE(r, nullptr);
        Dialog d;
        ASSERT_TRUE(decodeDialog(r->data, &d));
        EXPECT_EQ(d.extended, t->extended);
        EXPECT_EQ(d.helpId, 0u);
        EXPECT_EQ(d.style, t->style);
        EXPECT_EQ(d.exStyle, t->exStyle);
        // std::tie compares all four coordinates at once, and a failure prints both tuples.
        EXPECT_EQ(std::tie(d.x, d.y, d.cx, d.cy), std::tie(t->x, t->y, t->cx, t->cy));
        // No menu and the standard dialog class: both empty strings.
        EXPECT_TRUE(!d.menu.isOrdinal && d.menu.name.empty());
        EXPECT_TRUE(!d.className.isOrdinal && d.className.name.empty());
        // A null caption in the table stands for an empty caption string.
        EXPECT_EQ(Utf8(d.caption), t->caption ? t->caption : "");
        // An assertion rather than a check: without DS_SETFONT decodeDialog reads no font, so the
        // font comparisons would mean nothing.
        ASSERT_TRUE(t->style & DS_SETFONT);
        EXPECT_EQ(d.pointSize, t->font.pointSize);
        EXPECT_EQ(Utf8(d.face), t->font.face);
        if (t->extended) {
            EXPECT_EQ(d.weight, t->font.weight);
            EXPECT_EQ(d.italic, t->font.italic);
            EXPECT_EQ(d.charset, t->font.charset);
        }

        // Asserted so the loop below never indexes past the decoded controls.
        ASSERT_EQ(d.controls.size(), t->controlCount);
        for (size_t i = 0; i < t->controlCount; ++i) {
            const DialogControl& want = t->controls[i];
            const Control& got = d.controls[i];
            SCOPED_TRACE("control " + std::to_string(i + 1) + " (" + want.className + ")");
            // A classic template keeps the id in a WORD, an extended one in a DWORD.
            EXPECT_EQ(got.id, t->extended ? (DWORD)want.id : (WORD)want.id);
            EXPECT_EQ(got.style, want.style);
            EXPECT_EQ(got.exStyle, want.exStyle);
            EXPECT_EQ(got.helpId, 0u);
            EXPECT_EQ(std::tie(got.x, got.y, got.cx, got.cy), std::tie(want.x, want.y, want.cx, want.cy));
            EXPECT_EQ(got.extraBytes, 0);
            if (std::optional<WORD> ordinal = predefinedClass(want.className)) {
                EXPECT_TRUE(got.className.isOrdinal);
                EXPECT_EQ(got.className.ordinal, *ordinal);
            } else {
                // windres upper-cases class names; Windows looks classes up without regard to case.
                EXPECT_FALSE(got.className.isOrdinal);
                EXPECT_EQ(upper(Utf8(got.className.name)), upper(want.className));
            }
            // A nonzero imageId means the title must be an ordinal naming an image resource;
            // otherwise the title must be the control's text.
            if (want.imageId) {
                EXPECT_TRUE(got.title.isOrdinal);
                EXPECT_EQ(got.title.ordinal, want.imageId);
            } else {
                EXPECT_FALSE(got.title.isOrdinal);
                EXPECT_EQ(Utf8(got.title.name), want.text);
            }
        }
    }
}

// ---- strings ----------------------------------------------------------------

// Block n holds strings 16 * (n - 1) to 16 * n - 1, each a length in UTF-16
// units and that many units; a missing string has length 0.
TEST_F(CompiledScript, StringTablesHoldEveryStringInBothLanguages) {
    // Pairs a language id with a pointer to the member holding that language's text, so one loop
    // checks both columns of g_stringTable.
    struct Language {
        WORD id;
        const char* StringTableEntry::*text;
    };
    for (Language language : {Language{kEnglish, &StringTableEntry::english},
                              Language{kJapanese, &StringTableEntry::japanese}}) {
        SCOPED_TRACE("language " + std::to_string(language.id));
        std::map<unsigned, std::string> expected, found;
        for (unsigned i = 0; i < g_stringTableSize; ++i)
            expected[g_stringTable[i].id] = g_stringTable[i].*language.text;
        for (const Resource& r : c->resources) {
            if (!r.type.isOrdinal || r.type.ordinal != kStringType || r.language != language.id) continue;
            ASSERT_TRUE(r.name.isOrdinal);
            // Blocks are numbered from 1, which the id formula (n - 1) * 16 relies on.
            ASSERT_GT(r.name.ordinal, 0);
            Reader reader(r.data.data(), r.data.size());
            for (unsigned i = 0; i < 16; ++i) {
                std::u16string s;
                // A length word followed by that many UTF-16 units; a length of 0 leaves s empty,
                // which is how a missing string looks.
                for (WORD n = reader.word(); n > 0; --n) s.push_back((char16_t)reader.word());
                // For example, block 3, entry 5 gives id (3 - 1) * 16 + 5 = 37. Only non-empty
                // strings are recorded.
                if (!s.empty()) found[(r.name.ordinal - 1u) * 16 + i] = Utf8(s);
            }
            EXPECT_FALSE(reader.failed) << "block " << r.name.ordinal;
            // The 16 entries must use up exactly the whole block, with no trailing bytes.
            EXPECT_EQ(reader.at, r.data.size()) << "block " << r.name.ordinal;
        }
        // Comparing the maps makes any missing, extra or differing id fail, and the failure
        // message shows both maps.
        EXPECT_EQ(found, expected);
    }
    for (const Resource& r : c->resources)
        if (r.type.isOrdinal && r.type.ordinal == kStringType) {
            // String tables in any other language would be extra resources that no id above
            // accounts for.
            EXPECT_TRUE(r.language == kEnglish || r.language == kJapanese) << r.language;
        }
}

// ---- version ------------------------------------------------------------------

// Read through the program's own version calls, as the About box reads it.
TEST_F(CompiledScript, VersionInfoAnswersWhatTheTablesSay) {
    const Resource* r = c->find(kVersionType, VS_VERSION_INFO, kEnglish);
    ASSERT_NE(r, nullptr);
    // Registers the compiled block in the platform's resource table, so the Win32 calls below read
    // it.
    const platform::ResourceEntry entry = {RT_VERSION, VS_VERSION_INFO, kEnglish, r->data.data(),
                                           (DWORD)r->data.size()};
    platform::RegisterResources(&entry, 1);
    struct Unregister {
        const platform::ResourceEntry* e;
        // The destructor removes the entry on every way out, including an ASSERT that returns
        // early, so later tests see the usual resources again.
        ~Unregister() { platform::RemoveResources(e, 1); }
    } unregister{&entry};
    // The lookup finds this block, not the Linux build's own.
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
    // The pointer must be the compiled data itself, proving the lookup did not return another
    // registered block.
    ASSERT_EQ(LockResource(LoadResource(nullptr, found)), r->data.data());

    char path[4096] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    // A two-step read: first the size, then a buffer of that size filled with the version block of
    // the running test program.
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    const VersionInfo& v = g_versionInfo;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD)v.fileVersion[0] << 16 | v.fileVersion[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD)v.fileVersion[2] << 16 | v.fileVersion[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, (DWORD)v.productVersion[0] << 16 | v.productVersion[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, (DWORD)v.productVersion[2] << 16 | v.productVersion[3]);
    EXPECT_EQ(fixed->dwFileFlagsMask, v.fileFlagsMask);
    EXPECT_EQ(fixed->dwFileFlags, v.fileFlags);
    EXPECT_EQ(fixed->dwFileOS, v.fileOS);
    EXPECT_EQ(fixed->dwFileType, v.fileType);
    EXPECT_EQ(fixed->dwFileSubtype, v.fileSubtype);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                               &length));
    // Exactly one translation: a language WORD and a code page WORD, 4 bytes in all.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], v.language);
    EXPECT_EQ(translation[1], v.codePage);

    char table[9];
    // The StringFileInfo table is named by language and code page as eight lower-case hex digits.
    // For example, 0x0409 with code page 1200 gives "040904b0".
    std::snprintf(table, sizeof table, "%04x%04x", v.language, v.codePage);
    for (size_t i = 0; i < v.stringCount; ++i) {
        const VersionString& s = v.strings[i];
        std::string query = std::string("\\StringFileInfo\\") + table + "\\" + s.key;
        char* value = nullptr;
        // Asserted so value is never read after a failed query.
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length)) << query;
        EXPECT_STREQ(value, s.value) << query;
    }
}

// ---- artwork ------------------------------------------------------------------

std::vector<BYTE> linuxResource(LPCSTR type, WORD id) {
    // The registered copy of a resource under the English id, as a byte vector. It is empty when
    // the resource is absent, so a comparison fails instead of dereferencing null.
    HRSRC r = FindResourceExA(nullptr, type, MAKEINTRESOURCEA(id), kEnglish);
    if (!r) return {};
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
    return std::vector<BYTE>(data, data + SizeofResource(nullptr, r));
}

TEST_F(CompiledScript, ArtworkIsWhatTheLinuxBuildRegisters) {
    // Must run before the loop, so that linuxResource finds the registered artwork.
    InstallResources();
    size_t images = 0;
    for (const ArtworkFile& art : kArtworkFiles) {
        SCOPED_TRACE(art.name);
        switch (art.kind) {
        case ArtKind::Icon: {
            const Resource* group = c->find(kGroupIconType, art.id, kEnglish);
            ASSERT_NE(group, nullptr);
            // The same directory, image ids included, so each names an image below.
            EXPECT_EQ(group->data, linuxResource(RT_GROUP_ICON, art.id));
            std::vector<IconDirEntry> entries;
            ASSERT_TRUE(ReadGroupIconDirectory(group->data.data(), group->data.size(), &entries));
            ASSERT_FALSE(entries.empty());
            for (const IconDirEntry& e : entries) {
                const Resource* image = c->find(kIconType, e.id, kEnglish);
                ASSERT_NE(image, nullptr) << "image " << e.id;
                // Each image's real size must match the byte count its directory entry gives.
                EXPECT_EQ(image->data.size(), e.bytes) << "image " << e.id;
                EXPECT_EQ(image->data, linuxResource(RT_ICON, e.id)) << "image " << e.id;
            }
            // Counts the images reached through groups; this is compared below with every icon
            // image in the file.
            images += entries.size();
            break;
        }
        case ArtKind::Bitmap: {
            const Resource* bitmap = c->find(kBitmapType, art.id, kEnglish);
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(bitmap->data, linuxResource(RT_BITMAP, art.id));
            break;
        }
        case ArtKind::Clip: {
            const Resource* clip = c->find(u"AVI", art.id, kEnglish);
            ASSERT_NE(clip, nullptr);
            EXPECT_EQ(clip->data, linuxResource("AVI", art.id));
            break;
        }
        }
    }
    // No image outside the groups, and the program's icon is the lowest
    // group id, the one Windows shows for the file.
    std::vector<WORD> groups;
    size_t imagesInFile = 0;
    for (const Resource& r : c->resources) {
        if (r.type.isOrdinal && r.type.ordinal == kGroupIconType) groups.push_back(r.name.ordinal);
        // The bool adds 1 for each icon image.
        imagesInFile += r.type.isOrdinal && r.type.ordinal == kIconType;
    }
    EXPECT_EQ(imagesInFile, images);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(*std::min_element(groups.begin(), groups.end()), IDI_APP);
}

// ---- manifest -----------------------------------------------------------------

// The attributes of the first element of that name, as one string.
std::string element(const std::string& xml, const std::string& name, size_t from = 0) {
    // Searches for "<name " with a trailing space, so an element whose name merely starts with
    // name does not match. It returns from '<' up to the next '>', or an empty string when there
    // is no such element.
    size_t begin = xml.find("<" + name + " ", from);
    if (begin == std::string::npos) return "";
    return xml.substr(begin, xml.find('>', begin) - begin);
}

TEST_F(CompiledScript, ManifestAsksForCommonControls6AndAdministratorRights) {
    const Resource* r = c->find(kManifestType, 1, kEnglish);
    ASSERT_NE(r, nullptr);
    const std::string text(r->data.begin(), r->data.end());
    // The embedded manifest must be byte-for-byte the file the generator wrote.
    EXPECT_EQ(text, readFile(c->folder.path / "corvane.manifest"));

    // The identity is searched for only after this tag, so an assemblyIdentity earlier in the text
    // is not the one checked.
    size_t dependency = text.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string::npos);
    const std::string identity = element(text, "assemblyIdentity", dependency);
    for (const char* attribute : {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                                  "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"",
                                  "language=\"*\""})
        EXPECT_NE(identity.find(attribute), std::string::npos) << attribute << " in " << identity;

    // Searched for from the start; only the first such element is checked.
    const std::string level = element(text, "requestedExecutionLevel");
    EXPECT_NE(level.find("level=\"requireAdministrator\""), std::string::npos) << level;
    EXPECT_NE(level.find("uiAccess=\"false\""), std::string::npos) << level;
}

// ---- the generator itself ------------------------------------------------------

TEST(RcGen, WritesAScriptThatStandsAloneAndRewritesOnlyWhatChanged) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    ASSERT_TRUE(runRcgen(folder.path)) << readFile(folder.path / "rcgen.log");
    const fs::path script = folder.path / "corvane.rc", manifest = folder.path / "corvane.manifest";
    const std::string first = readFile(script);
    EXPECT_EQ(first.rfind("#pragma code_page(65001)\n", 0), 0u);
    EXPECT_EQ(first.find("#include"), std::string::npos);
    ASSERT_FALSE(readFile(manifest).empty());

    // Unchanged files keep their time stamps, so the build does not compile them again.
    const auto old = fs::last_write_time(script) - std::chrono::hours(24 * 365);
    fs::last_write_time(script, old);
    fs::last_write_time(manifest, old);
    ASSERT_TRUE(runRcgen(folder.path)) << readFile(folder.path / "rcgen.log");
    EXPECT_EQ(fs::last_write_time(script), old);
    EXPECT_EQ(fs::last_write_time(manifest), old);

    // A changed one is written anew.
    std::ofstream(script, std::ios::trunc) << "stale";
    fs::last_write_time(script, old);
    ASSERT_TRUE(runRcgen(folder.path)) << readFile(folder.path / "rcgen.log");
    // The script gets its first content back with a new time, while the untouched manifest keeps
    // the old time.
    EXPECT_EQ(readFile(script), first);
    EXPECT_NE(fs::last_write_time(script), old);
    EXPECT_EQ(fs::last_write_time(manifest), old);
}

}  // namespace
