// The program's resources as Windows itself finds them in the executable
// that the generated resource script was linked into: the strings of the
// interface language through the program's own CString, the version label's
// queries, and every picture and clip.
#include "framework/CString.h"
#include "res/artwork_files.h"
#include "res/embedded.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that the running executable's own resources answer the way the program asks for them.
// Each string-table entry must load in the interface language, both as wide text and through
// CString's 8-bit load. The version resource's fixed block, translation pair and strings must
// match g_versionInfo. Each artwork entry must load by its kind and agree with its embedded copy.
// Wide and Ansi convert between UTF-8, UTF-16 and the system code page so the comparisons line up,
// and le32 reads little-endian header fields.
std::wstring Wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    // With a length of -1 the count includes the terminating null, so one is cut off: "ab" gives n
    // = 3 and a string of 2.
    out.resize((size_t)n - 1);
    return out;
}

// As the 8-bit calls hand text out: in the system's code page.
std::string Ansi(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    // The same trim as in Wide: n counts the terminating null.
    out.resize((size_t)n - 1);
    return out;
}

TEST(InterfaceLanguage, ChoosesTheStringTable) {
    const LANGID ui = GetUserDefaultUILanguage();
    // A run meant for one language must really have it.
    if (const char* expected = std::getenv("CORVANE_EXPECT_LANGUAGE")) {
        // The variable holds the LANGID in hexadecimal, parsed with base 16.
        ASSERT_EQ(ui, (LANGID)std::strtoul(expected, nullptr, 16));
    }
    // Only the primary language decides: any Japanese sublanguage takes the japanese column, and
    // every other language the english one.
    const bool japanese = PRIMARYLANGID(ui) == LANG_JAPANESE;
    for (unsigned i = 0; i < g_stringTableSize; ++i) {
        const StringTableEntry& e = g_stringTable[i];
        SCOPED_TRACE(e.english);
        const std::wstring expected = Wide(japanese ? e.japanese : e.english);
        const WCHAR* text = nullptr;
        // With a buffer size of 0, LoadStringW hands back a read-only pointer into the resource
        // itself, which is not null-terminated, so the returned length bounds the string built
        // below.
        const int length = LoadStringW(GetModuleHandleA(nullptr), e.id, (LPWSTR)&text, 0);
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::wstring(text, (size_t)length), expected);
        // The program's own way: 8-bit text that its message boxes show.
        CString loaded;
        EXPECT_TRUE(loaded.LoadString(e.id));
        EXPECT_EQ(std::string((LPCSTR)loaded), Ansi(expected));
    }
    CString missing;
    // The test treats the id just past IDS_ABOUTBOX as one with no string: loading it must fail
    // and leave the CString empty.
    EXPECT_FALSE(missing.LoadString(IDS_ABOUTBOX + 1));
    EXPECT_TRUE(missing.IsEmpty());
}

// What the version label asks, the way it asks it.
TEST(VersionInformation, AnswersFromTheExecutablesOwnResource) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    // The root query "\\" yields the VS_FIXEDFILEINFO block, whose signature is the fixed value
    // checked next.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const WORD* v = g_versionInfo.productVersion;
    // Two version words are packed per DWORD: 1,2,3,0 gives MS 0x00010002 and LS 0x00030000.
    EXPECT_EQ(fixed->dwProductVersionMS, (DWORD)v[0] << 16 | v[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, (DWORD)v[2] << 16 | v[3]);
    EXPECT_EQ(fixed->dwFileType, g_versionInfo.fileType);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    // Only the first language/code-page pair is read, and it names the string block queried below:
    // 0x0409 and 0x04b0 form "040904b0".
    ASSERT_GE(length, 4u);
    const WORD* pair = static_cast<const WORD*>(value);
    EXPECT_EQ(pair[0], g_versionInfo.language);
    EXPECT_EQ(pair[1], g_versionInfo.codePage);

    for (size_t i = 0; i < g_versionInfo.stringCount; ++i) {
        const VersionString& s = g_versionInfo.strings[i];
        char query[128];
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], s.key);
        SCOPED_TRACE(query);
        ASSERT_TRUE(VerQueryValueA(block.data(), query, &value, &length));
        EXPECT_STREQ(static_cast<const char*>(value), s.value);
    }
}

// The bytes are assembled least-significant first, then taken as signed so that a negative height
// stays negative.
int32_t le32(const BYTE* p) { return (int32_t)((DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24); }

TEST(Artwork, EveryPictureAndClipLoadsAsTheProgramLoadsIt) {
    HMODULE module = GetModuleHandleA(nullptr);
    for (const ArtworkFile& art : kArtworkFiles) {
        SCOPED_TRACE(art.name);
        const EmbeddedFile* file = FindEmbeddedFile(art.name);
        ASSERT_NE(file, nullptr);
        switch (art.kind) {
            case ArtKind::Bitmap: {
                HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(art.id));
                ASSERT_NE(bitmap, nullptr);
                BITMAP info{};
                ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), (int)sizeof info);
                // The .bmp's own header: width at 18, height at 22.
                EXPECT_EQ(info.bmWidth, le32(file->data + 18));
                // A .bmp may store a negative height, so the header's value is compared by its
                // magnitude.
                EXPECT_EQ(info.bmHeight, std::abs(le32(file->data + 22)));
                DeleteObject(bitmap);
                break;
            }
            case ArtKind::Icon: {
                HICON icon = LoadIconA(module, MAKEINTRESOURCEA(art.id));
                ASSERT_NE(icon, nullptr);
                ICONINFO info{};
                ASSERT_TRUE(GetIconInfo(icon, &info));
                BITMAP mask{};
                GetObjectA(info.hbmMask, sizeof mask, &mask);
                // LoadIconA loads the icon at the system's standard size, so the mask is SM_CXICON
                // wide.
                EXPECT_EQ(mask.bmWidth, GetSystemMetrics(SM_CXICON));
                // GetIconInfo hands out bitmaps the caller must delete; a monochrome icon has no
                // colour bitmap.
                if (info.hbmColor) DeleteObject(info.hbmColor);
                DeleteObject(info.hbmMask);
                break;
            }
            case ArtKind::Clip: {
                // Clips are resources of the custom type "AVI" and must equal their embedded copy
                // byte for byte.
                HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(art.id), "AVI");
                ASSERT_NE(found, nullptr);
                const DWORD size = SizeofResource(module, found);
                const void* data = LockResource(LoadResource(module, found));
                ASSERT_EQ(size, file->size);
                EXPECT_EQ(std::memcmp(data, file->data, size), 0);
                break;
            }
        }
    }
}

// The file's icon is the first icon group: it must be the program's.
TEST(Artwork, TheProgramsIconComesFirst) {
    WORD first = 0;
    EnumResourceNamesA(
        GetModuleHandleA(nullptr), RT_GROUP_ICON,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) -> BOOL {
            *reinterpret_cast<WORD*>(found) = IS_INTRESOURCE(name) ? (WORD)(ULONG_PTR)name : 0;
            // Returning FALSE stops the enumeration at the first group; a group named by a string
            // leaves 0, which fails the check.
            return FALSE;
        },
        (LONG_PTR)&first);
    EXPECT_EQ(first, IDI_APP);
}

}  // namespace
