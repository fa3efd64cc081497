// How fast the image streams run: each format's writing (backups) and
// reading (restores) of a 256 MiB image, mostly empty and random, in MB/s
// of raw image bytes, with the size each file takes on the disk.
//   bench_codec [folder] [MiB]
// Writing goes through the room where it writes the format (.zst .xz .gz,
// raw sparse); .bz2 and .zip are made by bzip2 and zip. Reading is what a
// restore does: open, measure the size, every byte in 4 MiB requests. The
// files are read from the page cache: this measures the decoders, not the
// disk.
#include "platform/image_stream.h"
#include "platform/linux/linux_backend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using imagestream::Format;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A card that is mostly empty: a boot area and file system tables at the
// start, then files here and there (half of them compressible), 6% in all.
std::vector<BYTE> mostlyEmpty(size_t size) {
    std::vector<BYTE> bytes(size, 0);
    unsigned x = 1;
    for (size_t at = 0; at < size; at += 4u << 20) {
        const size_t length = std::min<size_t>(256 * 1024, size - at);
        for (size_t i = 0; i < length; ++i)
            bytes[at + i] = (at / (4u << 20)) % 2 ? (BYTE)("corvane card file "[i % 18]) : (BYTE)((x = x * 1103515245u + 12345u) >> 16);
    }
    return bytes;
}

std::vector<BYTE> random(size_t size) {
    std::vector<BYTE> bytes(size);
    unsigned x = 7;
    for (BYTE& b : bytes) b = (BYTE)((x = x * 1103515245u + 12345u) >> 16);
    return bytes;
}

struct OnDisk {
    unsigned long long size, allocated;
};
OnDisk onDisk(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return {(unsigned long long)st.st_size, (unsigned long long)st.st_blocks * 512};
}

bool write(const std::string& path, Format format, const std::vector<BYTE>& bytes, double* secs) {
    unlink(path.c_str());
    const auto start = Clock::now();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    {
        auto writer = imagestream::CreateWriter(file, format, bytes.size());
        ok = writer != nullptr;
        // The workers' requests.
        for (size_t at = 0; ok && at < bytes.size(); at += 4u << 20)
            ok = writer->Write(bytes.data() + at, (DWORD)std::min<size_t>(4u << 20, bytes.size() - at));
        ok = ok && writer->Finish() && FlushFileBuffers(file);
    }
    CloseHandle(file);
    *secs = seconds(start);
    return ok;
}

bool read(const std::string& path, const std::vector<BYTE>& expected, double* measureSecs, double* secs) {
    // Into the page cache first, so that the numbers are the decoder's.
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) return false;
    const auto start = Clock::now();
    auto reader = imagestream::OpenReader(path.c_str());
    ULONGLONG size = 0;
    if (!reader || !reader->MeasureSize(nullptr, &size) || size != expected.size()) return false;
    *measureSecs = seconds(start);
    std::vector<BYTE> buffer(4u << 20);
    size_t at = 0;
    for (;;) {
        DWORD got = 0;
        if (!reader->Read(buffer.data(), (DWORD)buffer.size(), &got)) return false;
        if (got == 0) break;
        if (at + got > expected.size() || std::memcmp(buffer.data(), expected.data() + at, got) != 0) return false;
        at += got;
    }
    *secs = seconds(start);
    return at == expected.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const size_t mib = argc > 2 ? (size_t)std::atoi(argv[2]) : 256;
    platform::SetBackend(std::make_shared<platform::LinuxBackend>());

    struct Case {
        const char* label;
        Format format;
        const char* name;
        const char* tool;  // made by the tool where the room does not write the format; {} is the folder
    };
    const Case cases[] = {
        {"raw", Format::Raw, "bench.img", nullptr},
        {"zstd", Format::Zstd, "bench.img.zst", nullptr},
        {"xz", Format::Xz, "bench.img.xz", nullptr},
        {"gzip", Format::Gzip, "bench.img.gz", nullptr},
        {"bzip2", Format::Bzip2, "bench.img.bz2", "bzip2 -c -1 '{}/bench.img' > '{}/bench.img.bz2'"},
        {"zip", Format::Zip, "bench.zip", "cd '{}' && rm -f bench.zip && zip -q -1 bench.zip bench.img"},
    };
    std::printf("%zu MiB images; MB/s of raw bytes (1 MB = 10^6 bytes); %u threads\n", mib,
                (unsigned)sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-13s %-6s %10s %10s %10s %12s %12s\n", "image", "format", "write MB/s", "size s", "read MB/s",
                "file MiB", "on disk MiB");
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<BYTE> bytes = kind == 0 ? mostlyEmpty(mib << 20) : random(mib << 20);
        const char* label = kind == 0 ? "mostly empty" : "random";
        for (const Case& c : cases) {
            const std::string path = folder + "/" + c.name;
            double writeSecs = 0;
            bool ok = true;
            if (c.tool) {
                // The raw image the tool packs is the one written above.
                std::string command = c.tool;
                for (size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, folder);
                const auto start = Clock::now();
                ok = std::system(command.c_str()) == 0;
                writeSecs = seconds(start);
            } else {
                ok = write(path, c.format, bytes, &writeSecs);
            }
            double measureSecs = 0, readSecs = 0;
            ok = ok && read(path, bytes, &measureSecs, &readSecs);
            const OnDisk d = onDisk(path);
            std::printf("%-13s %-6s %9.0f%s %10.3f %10.0f %12.1f %12.1f%s\n", label, c.label,
                        bytes.size() / 1e6 / writeSecs, c.tool ? "*" : " ", measureSecs, bytes.size() / 1e6 / readSecs,
                        d.size / 1048576.0, d.allocated / 1048576.0, ok ? "" : "  FAILED");
        }
    }
    std::printf("* made by the command-line tool at level 1, not by the room\n");
    for (const Case& c : cases) unlink((folder + "/" + c.name).c_str());
    return 0;
}
