// corvane-rcgen OUTPUT-FOLDER ART-FOLDER: writes corvane.rc, the Windows
// resource script, and corvane.manifest, which the script names, from the
// tables in res/. The Linux build registers those same tables at start-up,
// so the two builds cannot drift apart. A file is only rewritten when its
// content changes, so that the resource compiler reruns only when needed.
//
// The script is written for GNU windres, which differs from Microsoft's rc
// in ways that matter here: it keeps "BUTTON", "EDIT", ... as class names
// instead of the predefined ordinals, so those classes are written as the
// ordinals themselves; and it upper-cases every class name it is given as a
// string, which Windows does not mind since class names ignore case.
#include "res/artwork_files.h"
#include "res/strings.h"
#include "res/templates.h"
#include "res/version.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

std::string hex(DWORD value, int digits = 8) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*X", digits, (unsigned)value);
    return s;
}

// A string literal as rc and windres read it: a quote is doubled, and
// backslash escapes stand for the backslash and the control characters the
// texts use. Anything else at or above 0x80 is UTF-8, which the code page
// pragma makes the compiler read as such.
std::string quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '"': out += "\"\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if ((unsigned char)*p < 0x20)
                throw std::runtime_error("control character " + hex((BYTE)*p, 2) + " in \"" + text + "\"");
            out += *p;
        }
    }
    return out + "\"";
}

// The classes a template names by their predefined ordinals.
struct PredefinedClass {
    const char* name;
    WORD ordinal;
};
const PredefinedClass kPredefinedClasses[] = {
    {"BUTTON", 0x0080}, {"EDIT", 0x0081},      {"STATIC", 0x0082},
    {"LISTBOX", 0x0083}, {"SCROLLBAR", 0x0084}, {"COMBOBOX", 0x0085},
};

bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::toupper((unsigned char)*a) != std::toupper((unsigned char)*b)) return false;
    return *a == *b;
}

std::string controlClass(const char* name) {
    for (const PredefinedClass& c : kPredefinedClasses)
        if (sameName(name, c.name)) return hex(c.ordinal, 4) + " /* " + c.name + " */";
    return quote(name);
}

// CONTROL adds WS_CHILD | WS_VISIBLE to the style it is given; NOT takes
// back whichever of them the template lacks.
std::string controlStyle(DWORD style) {
    std::string s = hex(style);
    if (DWORD missing = (WS_CHILD | WS_VISIBLE) & ~style) s += " | NOT " + hex(missing);
    return s;
}

void writeDialog(std::string& rc, const DialogTemplate& t) {
    // CAPTION adds WS_CAPTION and FONT adds DS_SETFONT to the style; the
    // templates must already hold them for the result to be exact.
    const bool caption = t.caption && *t.caption;
    if (caption && (t.style & WS_CAPTION) != WS_CAPTION)
        throw std::runtime_error("dialog " + std::to_string(t.id) + " has a caption but no WS_CAPTION");
    const bool font = t.style & DS_SETFONT;
    if (font && !t.font.face)
        throw std::runtime_error("dialog " + std::to_string(t.id) + " has DS_SETFONT but no face");

    rc += "// " + std::string(t.caption ? t.caption : "") + "\n";
    rc += std::to_string(t.id) + (t.extended ? " DIALOGEX " : " DIALOG ") + std::to_string(t.x) + ", " +
          std::to_string(t.y) + ", " + std::to_string(t.cx) + ", " + std::to_string(t.cy) + "\n";
    rc += "STYLE " + hex(t.style) + "\n";
    if (t.extended || t.exStyle) rc += "EXSTYLE " + hex(t.exStyle) + "\n";
    if (caption) rc += "CAPTION " + quote(t.caption) + "\n";
    if (font) {
        rc += "FONT " + std::to_string(t.font.pointSize) + ", " + quote(t.font.face);
        if (t.extended)
            rc += ", " + std::to_string(t.font.weight) + ", " + std::to_string(t.font.italic) + ", " +
                  hex(t.font.charset, 2);
        rc += "\n";
    }
    rc += "BEGIN\n";
    for (size_t i = 0; i < t.controlCount; ++i) {
        const DialogControl& c = t.controls[i];
        // An image ordinal is written as a number, which becomes (0xFFFF, id).
        std::string title = c.imageId ? std::to_string(c.imageId) : quote(c.text);
        rc += "    CONTROL " + title + ", " + std::to_string(c.id) + ", " + controlClass(c.className) + ", " +
              controlStyle(c.style) + ", " + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
              std::to_string(c.cx) + ", " + std::to_string(c.cy);
        if (t.extended || c.exStyle) rc += ", " + hex(c.exStyle);
        rc += "\n";
    }
    rc += "END\n\n";
}

void writeStrings(std::string& rc, bool japanese) {
    rc += "STRINGTABLE\nBEGIN\n";
    for (unsigned i = 0; i < g_stringTableSize; ++i) {
        const StringTableEntry& s = g_stringTable[i];
        rc += "    " + std::to_string(s.id) + ", " + quote(japanese ? s.japanese : s.english) + "\n";
    }
    rc += "END\n\n";
}

// Icons in the table's order: the compiler numbers their images from 1 in
// the order it meets them, as the Linux build does. IDI_APP, the lowest
// icon id, is the one Windows shows for the file.
void writeArtwork(std::string& rc, const std::string& artFolder) {
    for (ArtKind kind : {ArtKind::Icon, ArtKind::Bitmap, ArtKind::Clip})
        for (const ArtworkFile& art : kArtworkFiles) {
            if (art.kind != kind) continue;
            const char* type = kind == ArtKind::Icon ? "ICON" : kind == ArtKind::Bitmap ? "BITMAP" : "AVI";
            const std::string path = artFolder + "/" + art.name;
            // Said here rather than as a compiler error about the script.
            if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("missing " + path);
            rc += std::to_string(art.id) + " " + type + " " + quote(path.c_str()) + "\n";
        }
    rc += "\n";
}

void writeVersion(std::string& rc, const VersionInfo& v) {
    auto four = [](const WORD w[4]) {
        return std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " + std::to_string(w[2]) + ", " +
               std::to_string(w[3]);
    };
    char block[9];
    std::snprintf(block, sizeof block, "%04x%04x", v.language, v.codePage);
    rc += std::to_string(VS_VERSION_INFO) + " VERSIONINFO\n";
    rc += "FILEVERSION " + four(v.fileVersion) + "\n";
    rc += "PRODUCTVERSION " + four(v.productVersion) + "\n";
    rc += "FILEFLAGSMASK " + hex(v.fileFlagsMask) + "\n";
    rc += "FILEFLAGS " + hex(v.fileFlags) + "\n";
    rc += "FILEOS " + hex(v.fileOS) + "\n";
    rc += "FILETYPE " + hex(v.fileType) + "\n";
    rc += "FILESUBTYPE " + hex(v.fileSubtype) + "\n";
    rc += "BEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n";
    rc += "        BLOCK \"" + std::string(block) + "\"\n        BEGIN\n";
    for (size_t i = 0; i < v.stringCount; ++i) {
        // The values end in an explicit NUL, as rc scripts have them.
        std::string value = quote(v.strings[i].value);
        value.insert(value.size() - 1, "\\0");
        rc += "            VALUE " + quote(v.strings[i].key) + ", " + value + "\n";
    }
    rc += "        END\n    END\n";
    rc += "    BLOCK \"VarFileInfo\"\n    BEGIN\n";
    rc += "        VALUE \"Translation\", " + hex(v.language, 4) + ", " + hex(v.codePage, 4) + "\n";
    rc += "    END\nEND\n\n";
}

std::string script(const std::string& artFolder) {
    std::string rc = "#pragma code_page(65001)\n";
    rc += "// Written by corvane-rcgen from res/: edit the tables there, not this file.\n\n";
    rc += "LANGUAGE 9, 1  // English (United States)\n\n";
    writeDialog(rc, g_mainDialog);
    writeDialog(rc, g_aboutDialog);
    writeStrings(rc, false);
    writeArtwork(rc, artFolder);
    writeVersion(rc, g_versionInfo);
    // RT_MANIFEST, id 1: the one an .exe is run with. The compiler finds the
    // file beside the script.
    rc += "1 24 \"corvane.manifest\"\n\n";
    rc += "LANGUAGE 0x11, 1  // Japanese\n\n";
    writeStrings(rc, true);
    return rc;
}

// Common controls 6 for the themed controls the dialog expects, and the
// administrator's rights that opening a raw disk needs.
std::string manifest(const VersionInfo& v) {
    std::string version = std::to_string(v.fileVersion[0]) + "." + std::to_string(v.fileVersion[1]) + "." +
                          std::to_string(v.fileVersion[2]) + "." + std::to_string(v.fileVersion[3]);
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Corvane" version=")" +
           version + R"("/>
  <description>Corvane</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 7, 8, 8.1, 10 and later -->
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
</assembly>
)";
}

// Leaves an unchanged file alone, so that its time stamp does not make the
// build compile the resources again.
void writeIfChanged(const std::filesystem::path& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == content) return;
    in.close();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), (std::streamsize)content.size());
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER ART-FOLDER\n", argv[0]);
        return 2;
    }
    try {
        std::filesystem::path folder = argv[1];
        // The script names the artwork by absolute path, so it compiles from anywhere.
        std::string art = std::filesystem::absolute(argv[2]).lexically_normal().generic_string();
        while (art.size() > 1 && art.back() == '/') art.pop_back();
        const std::string rc = script(art);
        std::filesystem::create_directories(folder);
        writeIfChanged(folder / "corvane.manifest", manifest(g_versionInfo));
        writeIfChanged(folder / "corvane.rc", rc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
