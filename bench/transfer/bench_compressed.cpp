// Compressed and sparse images on a mostly empty card: how long a restore
// from a .zst takes beside one from the raw image (the card, not the
// decompression, should be the limit: at most 1.1 times), and what each
// backup costs in time and disk.
//
//   bench_compressed [MiB [runs]]      (default 256 MiB, 3 runs)
//   bench_compressed card.img [runs]  (a card image of your own, copied)
//
// The made-up card holds what a freshly formatted and lightly used card
// holds: a few MiB of random data at its start, a few more scattered, zeros
// elsewhere. The cards are loop devices with direct I/O where the machine
// allows it, plain files otherwise, as in bench_transfer. Each job runs in
// a child process of its own; the restores of one run are timed back to
// back, so that the ratio sees one pace of the disk.
#include "res/resources.h"
#include "tests/support/fake_machine.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "bench/transfer/bench_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace testsupport;
using benchjob::Clock;
using benchjob::DropCache;
using benchjob::RunJob;
using benchjob::Shell;

namespace {

void setName(char* field, size_t size, const std::string& name) {
    std::memset(field, 0, size);
    std::strncpy(field, name.c_str(), size - 1);
}

// One job on the image of that name; its seconds.
double corvane(BYTE kind, int drive, const std::string& image) {
    setName(g_job.m_szImagePath, sizeof g_job.m_szImagePath, image);
    setName(g_job.m_szImageFile, sizeof g_job.m_szImageFile, image);
    setName(g_job.m_szNewImageFile, sizeof g_job.m_szNewImageFile, image + ".new");
    return RunJob(kind, drive);
}

// The file's length and the disk it takes, in MiB.
void sizes(const std::string& path, double* length, double* allocated) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) std::exit(1);
    *length = st.st_size / 1048576.0;
    *allocated = st.st_blocks * 512 / 1048576.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    struct stat given {};
    const bool own = argc > 1 && ::stat(argv[1], &given) == 0 && S_ISREG(given.st_mode);
    const uint64_t size = own ? (uint64_t)given.st_size / 512 * 512
                              : (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
    const uint64_t mib = size >> 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    InstallResources();

    FakeMachine m;
    std::string cards[2] = {m.root + "/card0.raw", m.root + "/card1.raw"};
    std::string why;
    const bool loops = loopDevicesUsable(&why);
    {
        for (const std::string& card : cards) {
            std::FILE* out = std::fopen(card.c_str(), "wb");
            std::fclose(out);
            ::truncate(card.c_str(), (off_t)size);
        }
        if (own) Shell(std::string("dd if='") + argv[1] + "' of=" + cards[0] + " bs=1M conv=notrunc,sparse status=none");
        // 4 MiB of data at the start (tables, a few files), and 8 pieces of
        // 512 KiB further on.
        std::mt19937_64 random(1);
        std::vector<uint64_t> block(1 << 16);  // 512 KiB
        std::FILE* out = std::fopen(cards[0].c_str(), "r+b");
        auto put = [&](uint64_t at) {
            for (auto& word : block) word = random();
            std::fseek(out, (long)at, SEEK_SET);
            std::fwrite(block.data(), 8, block.size(), out);
        };
        for (uint64_t at = 0; !own && at < (4u << 20) && at + (512u << 10) <= size; at += 512u << 10) put(at);
        for (int i = 1; !own && i <= 8; ++i) put(size / 9 * i / (512u << 10) * (512u << 10));
        std::fclose(out);
    }
    std::unique_ptr<LoopDevice> loop[2];
    for (int i = 0; i < 2; ++i) {
        if (loops) {
            loop[i] = std::make_unique<LoopDevice>(cards[i], false, true);
            if (!loop[i]->ok()) {
                std::fprintf(stderr, "no loop device could be attached\n");
                return 1;
            }
            AddLoopCard(m, i ? "sdy" : "sdx", *loop[i], size);
        } else {
            m.AddDisk({.name = i ? "sdy" : "sdx", .bytes = size, .removable = true, .nodeTarget = cards[i]});
        }
    }
    m.Install();
    const std::string nodes[2] = {loops ? loop[0]->path() : cards[0], loops ? loop[1]->path() : cards[1]};
    std::printf("card: %llu MiB, %s, on %s, median of %d runs\n", (unsigned long long)mib,
                own ? argv[1] : "8 MiB of it data",
                loops ? "loop devices with direct I/O" : ("plain files (" + why + ")").c_str(), runs);

    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_job.m_dwTotalBytes = size;
    auto cold = [&] {
        for (const auto& path : {nodes[0], nodes[1], cards[0], cards[1]}) DropCache(path);
    };

    const char* endings[] = {"", ".zst", ".xz", ".gz"};
    constexpr int kFormats = 4;
    std::vector<double> backups[kFormats], restores[kFormats], ratios;
    for (int run = 0; run < runs; ++run) {
        for (int f = 0; f < kFormats; ++f) {
            const std::string image = m.root + "/card.img" + endings[f];
            cold();
            backups[f].push_back(corvane(JOB_BACKUP, 0, image));
            DropCache(image);
        }
        double raw = 0;
        for (int f = 0; f < kFormats; ++f) {
            const std::string image = m.root + "/card.img" + endings[f];
            Shell("dd if=/dev/zero of=" + nodes[1] + " bs=1M count=" + std::to_string(mib) +
                  " oflag=direct conv=fsync status=none");
            cold();
            DropCache(image);
            const double took = corvane(JOB_RESTORE, 1, image);
            Shell("cmp -s " + nodes[0] + " " + nodes[1]);  // the card restored is the first one
            restores[f].push_back(took);
            if (f == 0) raw = took;
            if (f == 1) ratios.push_back(took / raw);
        }
    }

    std::printf("\n%-8s %12s %12s %14s %16s %12s\n", "image", "backup s", "restore s", "file MiB", "on disk MiB",
                "ratio");
    for (int f = 0; f < kFormats; ++f) {
        double length = 0, allocated = 0;
        sizes(m.root + "/card.img" + endings[f], &length, &allocated);
        std::printf("%-8s %12.2f %12.2f %14.1f %16.1f %11.1f:1\n", f ? endings[f] : "raw", median(backups[f]),
                    median(restores[f]), length, allocated, mib / allocated);
    }
    std::printf("\n.zst restore / raw restore, median of the per-run ratios: %.2f (at most 1.1 expected)\n",
                median(ratios));
    CloseHandle(g_job.m_hStopEvent);
    return 0;
}
