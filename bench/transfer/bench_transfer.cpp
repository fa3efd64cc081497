// Speed of a backup (with its comparison) and a restore (with its read-back)
// of a whole card, beside dd followed by cmp doing the same work.
//
//   bench_transfer [MiB [runs]]      (default 256 MiB, 5 runs)
//
// Each run times Corvane and then, right after, dd + cmp doing the same work;
// the ratios are taken within each run and their median reported (with the
// median times). This machine's disk is shared and its pace drifts from
// minute to minute: a ratio of two medians taken minutes apart swings with
// it, a ratio within one run does not.
// The cards are loop devices with direct I/O where the machine allows it
// (root and /dev/loop-control), plain files otherwise; the program sees them
// as removable drives through a sysfs view of its own.
// Each Corvane job runs in a child process of its own, so that its peak
// resident memory (the child's, from wait4) is the job's; it includes what
// the bench held when it forked, its libraries and the fake machine.
#include "res/resources.h"
#include "tests/support/fake_machine.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "bench/transfer/bench_job.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>

using namespace testsupport;
using benchjob::Clock;
using benchjob::DropCache;
using benchjob::RunJob;
using benchjob::Shell;

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t size = mib << 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    InstallResources();

    FakeMachine m;
    std::string cards[2] = {m.root + "/card0.raw", m.root + "/card1.raw"};
    std::string why;
    const bool loops = loopDevicesUsable(&why);
    {
        // Random bytes: nothing compresses or short-cuts.
        std::mt19937_64 random(1);
        std::vector<uint64_t> block(1 << 17);
        std::FILE* out = std::fopen(cards[0].c_str(), "wb");
        for (uint64_t done = 0; done < size; done += block.size() * 8) {
            for (auto& word : block) word = random();
            std::fwrite(block.data(), 8, std::min<uint64_t>(block.size(), (size - done) / 8), out);
        }
        std::fclose(out);
        out = std::fopen(cards[1].c_str(), "wb");
        std::fclose(out);
        ::truncate(cards[1].c_str(), (off_t)size);
    }
    std::unique_ptr<LoopDevice> loop[2];
    std::string nodes[2];
    for (int i = 0; i < 2; ++i) {
        if (loops) {
            loop[i] = std::make_unique<LoopDevice>(cards[i], false, true);
            if (!loop[i]->ok()) {
                std::fprintf(stderr, "no loop device could be attached\n");
                return 1;
            }
            nodes[i] = loop[i]->path();
            AddLoopCard(m, i ? "sdy" : "sdx", *loop[i], size);
        } else {
            nodes[i] = cards[i];
            m.AddDisk({.name = i ? "sdy" : "sdx", .bytes = size, .removable = true, .nodeTarget = nodes[i]});
        }
    }
    m.Install();
    std::printf("card: %llu MiB on %s, median of %d runs\n", (unsigned long long)mib,
                loops ? "loop devices with direct I/O" : ("plain files (" + why + ")").c_str(), runs);

    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::string image = m.root + "/image.bin", copy = m.root + "/copy.bin";
    std::strncpy(g_job.m_szImagePath, image.c_str(), MAX_PATH - 1);
    // As the launch resolves them: the image, and the backup's new file beside it.
    std::strncpy(g_job.m_szImageFile, image.c_str(), JOB_PATH_SIZE - 1);
    std::strncpy(g_job.m_szNewImageFile, (image + ".new").c_str(), JOB_PATH_SIZE - 1);
    g_job.m_dwTotalBytes = size;

    auto cold = [&] {
        for (const auto& path : {nodes[0], nodes[1], cards[0], cards[1], image, copy}) DropCache(path);
    };
    auto timed = [&](const std::function<double()>& once) {
        cold();
        return once();
    };
    auto ddBackup = [&](const char* bs) {
        double t = Shell("dd if=" + nodes[0] + " of=" + copy + " bs=" + bs + " iflag=direct conv=fsync status=none");
        cold();
        return t + Shell("cmp -s " + nodes[0] + " " + copy);
    };
    auto ddRestore = [&](const char* bs) {
        double t = Shell("dd if=" + copy + " of=" + nodes[1] + " bs=" + bs + " oflag=direct conv=fsync status=none");
        cold();
        return t + Shell("cmp -s " + copy + " " + nodes[1]);
    };

    // Each Corvane run is followed at once by the dd + cmp runs it is
    // compared with: the disk's pace drifts over minutes, and a ratio taken
    // within one pair sees the same pace on both sides.
    enum { kBackup, kDdBackup51200, kDdBackup1M, kRestore, kDdRestore51200, kDdRestore1M, kKinds };
    const char* what[kKinds] = {"Corvane backup + comparison", "dd + cmp backup, bs=51200",
                                "dd + cmp backup, bs=1M", "Corvane restore with read-back",
                                "dd + cmp restore, bs=51200", "dd + cmp restore, bs=1M"};
    std::vector<double> times[kKinds];
    std::vector<double> ratios[4];  // backup/51200, backup/1M, restore/51200, restore/1M
    long peaks[2] = {0, 0};         // KiB, the largest of the backups' and the restores'
    for (int i = 0; i < runs; ++i) {
        double t[kKinds];
        long peak = 0;
        t[kBackup] = timed([&] { return RunJob(JOB_BACKUP, 0, &peak); });
        peaks[0] = std::max(peaks[0], peak);
        t[kDdBackup51200] = timed([&] { return ddBackup("51200"); });
        t[kDdBackup1M] = timed([&] { return ddBackup("1M"); });
        t[kRestore] = timed([&] { return RunJob(JOB_RESTORE, 1, &peak); });
        peaks[1] = std::max(peaks[1], peak);
        Shell("cmp -s " + nodes[0] + " " + nodes[1]);  // the restored card is the first one, byte for byte
        t[kDdRestore51200] = timed([&] { return ddRestore("51200"); });
        t[kDdRestore1M] = timed([&] { return ddRestore("1M"); });
        for (int k = 0; k < kKinds; ++k) times[k].push_back(t[k]);
        ratios[0].push_back(t[kBackup] / t[kDdBackup51200]);
        ratios[1].push_back(t[kBackup] / t[kDdBackup1M]);
        ratios[2].push_back(t[kRestore] / t[kDdRestore51200]);
        ratios[3].push_back(t[kRestore] / t[kDdRestore1M]);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

    std::printf("\n%-52s %10s %10s\n", "work (median)", "seconds", "MB/s");
    for (int k = 0; k < kKinds; ++k)
        std::printf("%-52s %10.2f %10.1f\n", what[k], median(times[k]), size / 1e6 / median(times[k]));
    std::printf("\nCorvane's time / dd+cmp's time, median of the per-run ratios\n");
    std::printf("at the same block size (51200):\n  backup  %.2f\n  restore %.2f\n", median(ratios[0]),
                median(ratios[2]));
    std::printf("against bs=1M:\n  backup  %.2f\n  restore %.2f\n", median(ratios[1]), median(ratios[3]));
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    std::printf("\npeak resident memory of a job's process, the largest of its runs (the bench's own peak,"
                " making the card: %.1f MiB):\n  backup  %.1f MiB\n  restore %.1f MiB\n",
                own.ru_maxrss / 1024.0, peaks[0] / 1024.0, peaks[1] / 1024.0);
    CloseHandle(g_job.m_hStopEvent);
    return 0;
}
