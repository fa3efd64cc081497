// One Corvane job on a real disk, timed: the guest's half of bench_vm.
//
//   bench_vm_job backup|restore <sysfs name of the disk> <image>
//
// Runs the job as the program does (StartTransferJob on the disk's
// \\.\PhysicalDriveN, the real Linux backend on the machine's own /sys and
// /dev) and prints its seconds and the process's peak resident memory in
// KiB. A backup includes its comparison, a restore its read-back.
#include "platform/linux/linux_backend.h"
#include "res/resources.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "backup") != 0 && std::strcmp(argv[1], "restore") != 0)) {
        std::fprintf(stderr, "usage: bench_vm_job backup|restore <disk> <image>\n");
        return 2;
    }
    InstallResources();
    auto backend = std::make_shared<platform::LinuxBackend>();
    platform::SetBackend(backend);
    const auto drives = backend->PhysicalDrives();
    const auto found = std::find(drives.begin(), drives.end(), argv[2]);
    if (found == drives.end()) {
        std::fprintf(stderr, "no physical drive %s\n", argv[2]);
        return 1;
    }
    const std::string device = "\\\\.\\PhysicalDrive" + std::to_string(found - drives.begin());

    // The job's size: the card's, from its geometry, as the dialog reads it.
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DISK_GEOMETRY g{};
    DWORD returned = 0;
    if (h == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr)) {
        std::fprintf(stderr, "no geometry for %s (error %u)\n", argv[2], GetLastError());
        return 1;
    }
    ULONGLONG capacity = 0;
    ReadCardCapacity(h, &g, &capacity);
    CloseHandle(h);
    g_job.m_dwTotalBytes = capacity;

    const BYTE kind = std::strcmp(argv[1], "backup") == 0 ? JOB_BACKUP : JOB_RESTORE;
    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::strncpy(g_job.m_szImagePath, argv[3], MAX_PATH - 1);
    // As the launch resolves them: the image, and the backup's new file beside it.
    std::strncpy(g_job.m_szImageFile, argv[3], JOB_PATH_SIZE - 1);
    std::strncpy(g_job.m_szNewImageFile, (std::string(argv[3]) + ".new").c_str(), JOB_PATH_SIZE - 1);
    g_job.m_nJobKind = kind;
    const auto start = std::chrono::steady_clock::now();
    // A backup's new file is made and held first, as the launch does.
    if (kind == JOB_BACKUP && !HoldNewImage(g_job.m_szNewImageFile)) {
        std::fprintf(stderr, "no new file (error %u)\n", GetLastError());
        return 1;
    }
    if (StartTransferJob(kind, device.c_str()) != TRANSFER_STARTED) {
        std::fprintf(stderr, "the job did not start (error %u)\n", GetLastError());
        return 1;
    }
    auto& thread = kind == JOB_BACKUP ? g_job.m_hBackupThread : g_job.m_hRestoreThread;
    while (thread.load() != nullptr) Sleep(1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseDevice();
    CloseHandle(g_job.m_hStopEvent);
    if (g_job.m_bFailed.load()) {
        std::fprintf(stderr, "the %s failed\n", argv[1]);
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld\n", took, usage.ru_maxrss);
    return 0;
}
