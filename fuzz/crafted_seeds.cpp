// Writes the crafted seeds of fuzz/corpus: the headers the unit tests build
// byte by byte, which no standard tool makes. crafted_seeds <corpus folder>
#include "tests/codec/crafted_images.h"

#include <cstdio>
#include <string>

namespace {

// fclose is checked as well as fwrite, since buffered bytes may fail only when the file is closed.
bool save(const std::string& path, const crafted::Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument; 2 means misuse, 1 a file that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_seeds <corpus folder>\n");
        return 2;
    }
    const std::string corpus = argv[1];
    crafted::Bytes data(1500);
    unsigned x = 7;
    // The first 500 bytes are zero, the rest come from a fixed linear congruential step starting
    // at 7, so every run writes the same seeds; the cast keeps bits 16 to 23.
    for (size_t i = 0; i < data.size(); ++i) data[i] = i < 500 ? 0 : (unsigned char)((x = x * 1103515245u + 12345u) >> 16);
    using crafted::Zip64Field;
    // A zstd block is no longer than the frame's window (1 KiB here).
    const crafted::Bytes small(data.begin() + 300, data.begin() + 1200);
    crafted::Bytes wraps = crafted::ZstdFrame18(small, 0, (1ULL << 63) + 2);
    // A copy, since inserting a vector's own range into itself is undefined. Two frames each
    // declaring 2^63 + 2 bytes sum to 2^64 + 4, which a 64-bit total wraps to 4.
    const crafted::Bytes second = wraps;
    wraps.insert(wraps.end(), second.begin(), second.end());
    // The subfolders must exist, as fopen does not make them; ~0ULL - 15 is 2^64 - 16, so a small
    // length added to it wraps.
    const struct {
        const char* name;
        crafted::Bytes bytes;
    } seeds[] = {
        {"zip/zip64.zip", crafted::Zip64(data)},
        {"zip/zip64-locator-near-2-64.zip", crafted::Zip64(data, Zip64Field::RecordOffset, ~0ULL - 15)},
        {"zip/zip64-directory-offset-wraps.zip", crafted::Zip64(data, Zip64Field::DirectoryOffset, ~0ULL - 15)},
        {"zip/zip64-local-offset-wraps.zip", crafted::Zip64(data, Zip64Field::LocalOffset, ~0ULL - 7)},
        {"zip/zip64-data-end-wraps.zip", crafted::Zip64(data, Zip64Field::Size, ~0ULL - 40)},
        {"zip/zip64-tail-only.zip", crafted::Zip64Tail(~0ULL - 15)},
        {"zstd/header-18-bytes.zst", crafted::ZstdFrame18(small, 0, small.size())},
        {"zstd/header-18-bytes-dictionary.zst", crafted::ZstdFrame18(small, 0x12345678, small.size())},
        {"zstd/sizes-past-2-64.zst", wraps},
    };
    for (const auto& seed : seeds) {
        // Stops at the first failure, naming the seed with the system's reason; files written
        // before it stay.
        if (!save(corpus + "/" + seed.name, seed.bytes)) {
            std::perror(seed.name);
            return 1;
        }
    }
    return 0;
}
