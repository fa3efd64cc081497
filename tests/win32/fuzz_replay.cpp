// The readers' fuzz corpora (fuzz/corpus/<format>) replayed through
// Corvane.exe's readers, on the real file API:
//   win32_fuzz_replay.exe <corpus folder>
// Each file is copied under a name of its format and read as a restore reads
// it, as the fuzz targets do: measured against a small card, then every byte
// in requests of an odd length. A reader may refuse a file, but only for a
// reason image_stream.h names, and one read to its end gives exactly the size
// it was measured at. Exits 1 on the first file that does otherwise.
#include "platform/image_stream.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr ULONGLONG kCard = 8ull << 20;
constexpr DWORD kRequest = 100003;

struct Corpus {
    const char* folder;
    const char* name;  // what the copy is called: its format
};
constexpr Corpus kCorpora[] = {
    {"raw", "image.img"},      {"gzip", "image.img.gz"},   {"xz", "image.img.xz"},
    {"zstd", "image.img.zst"}, {"bzip2", "image.img.bz2"}, {"zip", "image.zip"},
};

bool namedError(DWORD e) {
    switch (e) {
        case ERROR_NOT_SUPPORTED:
        case ERROR_BAD_FORMAT:
        case ERROR_INVALID_DATA:
        case ERROR_CRC:
        case ERROR_HANDLE_EOF:
        case ERROR_NOT_ENOUGH_MEMORY: return true;
        default: return false;
    }
}

// "" when the file reads, or fails for a named reason; what went wrong
// otherwise.
std::string replay(const std::string& path) {
    auto reader = imagestream::OpenReader(path.c_str());
    ULONGLONG size = 0;
    if (!reader || !reader->MeasureSize(nullptr, kCard, &size))
        return namedError(GetLastError()) ? "" : "failed with error " + std::to_string(GetLastError());
    if (size > kCard) return "";
    ULONGLONG known = 0;
    if (!reader->SizeKnown(&known) || known != size) return "a measured size is not known after";
    std::vector<BYTE> piece(kRequest);
    ULONGLONG total = 0;
    for (;;) {
        DWORD got = 0;
        if (!reader->Read(piece.data(), kRequest, &got))
            return namedError(GetLastError()) ? "" : "a read failed with error " + std::to_string(GetLastError());
        if (got > kRequest) return "a read gave more than was asked";
        total += got;
        if (total > size) return "more bytes than the measured size";
        if (got == 0) break;
        if (got < kRequest && total != size) return "a short read before the end";
    }
    return total == size ? "" : "fewer bytes than the measured size";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32_fuzz_replay <corpus folder>\n");
        return 2;
    }
    char temp[MAX_PATH] = {};
    if (GetTempPathA(MAX_PATH, temp) == 0) return 2;
    const std::string folder = std::string(temp) + "corvane-replay-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    int status = 0, files = 0;
    for (const Corpus& corpus : kCorpora) {
        const std::string from = std::string(argv[1]) + "\\" + corpus.folder + "\\";
        const std::string copy = folder + "\\" + corpus.name;
        int here = 0;
        WIN32_FIND_DATAA found{};
        HANDLE find = FindFirstFileA((from + "*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "%s: no corpus\n", from.c_str());
            status = 1;
            continue;
        }
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (!CopyFileA((from + found.cFileName).c_str(), copy.c_str(), FALSE)) {
                std::fprintf(stderr, "%s%s: not copied (%lu)\n", from.c_str(), found.cFileName, GetLastError());
                status = 1;
                continue;
            }
            const std::string finding = replay(copy);
            DeleteFileA(copy.c_str());
            ++here;
            if (!finding.empty()) {
                std::fprintf(stderr, "%s%s: %s\n", from.c_str(), found.cFileName, finding.c_str());
                status = 1;
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
        if (here == 0) status = 1;
        std::printf("%s: %d files\n", corpus.folder, here);
        files += here;
    }
    RemoveDirectoryA(folder.c_str());
    std::printf("%d files replayed%s\n", files, status ? ", with findings" : "");
    return status;
}
