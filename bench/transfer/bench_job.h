// What the loop-device benches share: a clock, a cold cache, a shell
// command, and one Corvane job run as the program runs it, in a child
// process of its own so that its peak resident memory is the job's (it
// includes what the bench held when it forked, its libraries and the fake
// machine).
#pragma once

#include "tests/support/fake_machine.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchjob {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Drops what the page cache holds of a file or device, so every run starts cold.
inline void DropCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Runs a command; the bench ends when it fails. Its seconds.
inline double Shell(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return Seconds(start);
}

// One job on drive, with the image names already in g_job; its seconds,
// and its peak resident memory in KiB into *peak. A backup's new file is
// made and held first, as the launch does. The bench ends when the job
// fails.
inline double RunJob(BYTE kind, int drive, long* peak = nullptr) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        ::close(pipeEnds[0]);
        g_job.m_nJobKind = kind;
        const auto start = Clock::now();
        if (kind == JOB_BACKUP) ::unlink(g_job.m_szNewImageFile);
        if ((kind == JOB_BACKUP && !HoldNewImage(g_job.m_szNewImageFile)) ||
            StartTransferJob(kind, testsupport::drive(drive).c_str()) != TRANSFER_STARTED) {
            std::fprintf(stderr, "the job did not start (error %u)\n", GetLastError());
            ::_exit(1);
        }
        auto& thread = kind == JOB_BACKUP ? g_job.m_hBackupThread : g_job.m_hRestoreThread;
        while (thread.load() != nullptr) Sleep(1);
        const double took = Seconds(start);
        CloseDevice();
        if (g_job.m_bFailed.load()) {
            std::fprintf(stderr, "the %s of %s failed\n", kind == JOB_BACKUP ? "backup" : "restore",
                         g_job.m_szImageFile);
            ::_exit(1);
        }
        const bool sent = ::write(pipeEnds[1], &took, sizeof took) == (ssize_t)sizeof took;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    double took = 0;
    const bool got = ::read(pipeEnds[0], &took, sizeof took) == (ssize_t)sizeof took;
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got)
        std::exit(1);
    if (peak) *peak = usage.ru_maxrss;
    return took;
}

}  // namespace benchjob
