// The version information, asked for the way the About code asks for it.
#include "platform/winapi.h"
#include "res/resources.h"
#include "res/templates.h"
#include "res/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// With nullptr, GetModuleFileNameA names the running executable, whose version resource
// InstallResources provides.
std::string ownPath() {
    char path[260] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_GT(n, 0u);
    return path;
}

// The whole block, as GetFileVersionInfoSizeA and GetFileVersionInfoA give it.
std::vector<BYTE> versionBlock() {
    InstallResources();
    std::string path = ownPath();
    // handle starts at 1 so the test can see GetFileVersionInfoSizeA set it to 0.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    // The block is one byte larger than the reported size, while GetFileVersionInfoA is given only
    // size.
    std::vector<BYTE> block(size + 1);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    return block;
}

TEST(Version, ProductVersionUnderTheFirstTranslation) {
    std::vector<BYTE> block = versionBlock();
    WORD* translation = nullptr;
    UINT length = 0;
    // The array is 50 bytes because it is reused below for the longer StringFileInfo path.
    char query[50] = "\\VarFileInfo\\Translation";
    ASSERT_TRUE(VerQueryValueA(block.data(), query, reinterpret_cast<LPVOID*>(&translation), &length));
    // One translation is 4 bytes: a language WORD followed by a code page WORD.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04b0);
    char pair[9];
    // Each WORD prints as four lowercase hex digits, so 0x0409 and 0x04b0 join as 040904b0, the
    // table name the About code looks up.
    std::snprintf(pair, sizeof pair, "%04x%04x", translation[0], translation[1]);
    EXPECT_STREQ(pair, "040904b0");
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%s\\%s", pair, "ProductVersion");
    char* value = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), query, reinterpret_cast<LPVOID*>(&value), &length));
    EXPECT_STREQ(value, "1, 0, 0, 0");
    // The length counts the terminating NUL: "1, 0, 0, 0" is 10 characters, so 11.
    EXPECT_EQ(length, std::strlen("1, 0, 0, 0") + 1);
}

TEST(Version, HoldsEveryStringAndTheFixedVersion) {
    std::vector<BYTE> block = versionBlock();
    struct Case {
        const char *key, *value;
    };
    const Case cases[] = {
        {"FileVersion", "1, 0, 0, 0"},         {"ProductVersion", "1, 0, 0, 0"},
        {"FileDescription", "Corvane MFC Application"}, {"InternalName", "Corvane"},
        {"ProductName", "Corvane Application"}, {"OriginalFilename", "Corvane.EXE"},
    };
    for (const Case& c : cases) {
        std::string query = std::string("\\StringFileInfo\\040904b0\\") + c.key;
        char* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length)) << c.key;
        EXPECT_STREQ(value, c.value) << c.key;
    }
    char* copyright = nullptr;
    UINT length = 0;
    // Both the table name (040904B0) and the key (legalcopyright) differ in case from the stored
    // ones, so lookups must ignore case.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\legalcopyright",
                               reinterpret_cast<LPVOID*>(&copyright), &length));
    EXPECT_NE(std::string(copyright).find("Copyright"), std::string::npos);

    VS_FIXEDFILEINFO* fixed = nullptr;
    // The root path yields the VS_FIXEDFILEINFO structure itself.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // The MS word holds major<<16|minor and the LS word patch<<16|build, so 1, 0, 0, 0 gives
    // 0x00010000 and 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, VFT_APP);
}

// The resource itself is a VS_VERSIONINFO whose lengths add up.
TEST(Version, ResourceIsAVersionInfoBlock) {
    InstallResources();
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
    ASSERT_NE(r, nullptr);
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
    DWORD size = SizeofResource(nullptr, r);
    // The minimum size is the 6-byte header (wLength, wValueLength, wType), the 32-byte UTF-16 key
    // "VS_VERSION_INFO" with its NUL, and the 52-byte fixed info.
    ASSERT_GE(size, 6u + 32u + 52u);
    // Reads a little-endian WORD at a byte offset.
    auto word = [&](size_t at) { return (unsigned)(data[at] | data[at + 1] << 8); };
    EXPECT_EQ(word(0), size);
    EXPECT_EQ(word(2), 52u);  // sizeof VS_FIXEDFILEINFO
    EXPECT_EQ(word(4), 0u);   // binary
    std::string key;
    // The key is read as UTF-16 code units up to the NUL, each narrowed to char.
    for (size_t at = 6; word(at); at += 2) key += (char)word(at);
    EXPECT_EQ(key, "VS_VERSION_INFO");
    // The fixed part starts at the next four-byte boundary after the key.
    EXPECT_EQ(data[40] | data[41] << 8 | data[42] << 16 | (DWORD)data[43] << 24, VS_FFI_SIGNATURE);
    // The installed bytes must equal what BuildVersionResource makes from g_versionInfo, so the
    // builder and the resource agree byte for byte.
    EXPECT_EQ(BuildVersionResource(g_versionInfo), std::vector<BYTE>(data, data + size));
}

// Everything that shows a version shows the project's (CORVANE_PROJECT_VERSION,
// the top CMakeLists.txt's, which debian/changelog is checked against): the
// resource's strings and numbers, and the About box's line.
TEST(Version, IsTheProjectVersionEverywhere) {
    unsigned major = 0, minor = 0, patch = 0;
    // At least major and minor must parse. Patch stays 0 for a two-part version, so "2.3" gives
    // "2, 3, 0, 0".
    ASSERT_GE(std::sscanf(CORVANE_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 2) << CORVANE_PROJECT_VERSION;
    const std::string text = std::to_string(major) + ", " + std::to_string(minor) + ", " + std::to_string(patch) + ", 0";

    std::vector<BYTE> block = versionBlock();
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        char* value = nullptr;
        UINT length = 0;
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length)) << key;
        EXPECT_EQ(std::string(value), text) << key;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // For example, version 1.2.3 must give 0x00010002 here and 0x00030000 in the LS word.
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);

    const std::string about = "Holdrin Version " + std::to_string(major) + "." + std::to_string(minor);
    int lines = 0;
    // Counts the controls whose text is exactly this line, so a missing line and a doubled line
    // both fail.
    for (size_t i = 0; i < g_aboutDialog.controlCount; ++i) {
        const char* t = g_aboutDialog.controls[i].text;
        lines += t && about == t;
    }
    EXPECT_EQ(lines, 1) << "no About box line reads " << about;
}

TEST(Version, UnknownQueriesAndOtherFilesFail) {
    std::vector<BYTE> block = versionBlock();
    LPVOID value = nullptr;
    UINT length = 0;
    // Each query must fail: a key absent from the table, a translation not present, an unknown
    // Var, and a path that stops at a block instead of a value.
    for (const char* query : {"\\StringFileInfo\\040904b0\\Comments", "\\StringFileInfo\\041104b0\\ProductVersion",
                              "\\VarFileInfo\\Nothing", "\\StringFileInfo"})
        EXPECT_FALSE(VerQueryValueA(block.data(), query, &value, &length)) << query;
    // Only the program's own file has this information.
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", nullptr), 0u);
    std::vector<BYTE> other(4096);
    // /bin/sh serves as a file other than the program's own.
    EXPECT_FALSE(GetFileVersionInfoA("/bin/sh", 0, (DWORD)other.size(), other.data()));
    // A block too small for the information is refused.
    std::string path = ownPath();
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    // A buffer one byte short must fail with ERROR_INSUFFICIENT_BUFFER instead of a partial copy.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, other.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Version, ModuleFileNameIsCutToTheBuffer) {
    std::string path = ownPath();
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path[0], '/');
    char small[5];
    // With a 5-byte buffer the call returns the buffer size and sets ERROR_INSUFFICIENT_BUFFER;
    // the buffer holds 4 characters and a NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), path.substr(0, 4));
}

}  // namespace
