// A simulated world for the workers: the job record reset, message boxes
// recorded, a temporary folder for image files.
#pragma once

#include "platform/backend.h"
#include "platform/sim/sim_backend.h"
#include "res/resources.h"
#include "platform/image_stream.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// One message box the code under test asked for, as the handler installed in SetUp received it.
struct RecordedBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Puts every field of the global g_job back to its starting value, so no test sees paths, handles,
// counters or a failed or quitting flag left by the one before; the three name buffers become
// empty strings.
inline void ResetJob() {
    std::memset(g_job.m_szImagePath, 0, sizeof g_job.m_szImagePath);
    std::memset(g_job.m_szImageFile, 0, sizeof g_job.m_szImageFile);
    std::memset(g_job.m_szNewImageFile, 0, sizeof g_job.m_szNewImageFile);
    g_job.m_hImageFile = nullptr;
    g_job.m_nImageFormat = imagestream::Format::Raw;
    g_job.m_bWithoutEmptyTail = false;
    g_job.m_hDevice = nullptr;
    for (HANDLE& volume : g_job.m_hCardVolumes) volume = nullptr;
    g_job.m_dwSectorSize = 512;
    g_job.m_dwRequestSize = TRANSFER_REQUEST_SIZE;
    g_job.m_dwRestoreThreadId = 0;
    g_job.m_hRestoreThread = nullptr;
    g_job.m_dwBackupThreadId = 0;
    g_job.m_hBackupThread = nullptr;
    g_job.m_dwReadRemaining = 0;
    g_job.m_dwCompareRemaining = 0;
    g_job.m_dwWriteRemaining = 0;
    g_job.m_dwTotalBytes = 0;
    g_job.m_dwJobBytes = 0;
    g_job.m_dwBytesReturned = 0;
    g_job.m_nJobKind = JOB_NONE;
    g_job.m_bFailed = 0;
    g_job.m_bQuitting = 0;
    g_job.m_hProgressWindow = nullptr;
    g_job.m_strMessage.Empty();
}

class JobFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InstallResources();
        ResetJob();
        world = std::make_shared<platform::sim::SimWorld>();
        platform::SetBackend(world);
        // Every box is recorded instead of shown and answered with IDOK, so code waiting on the
        // user goes on at once; the lock keeps a box raised on another thread from racing Boxes()
        // while it copies the vector.
        platform::SetMessageBoxHandler([this](HWND owner, const std::string& text, const std::string& caption,
                                              UINT type) {
            std::lock_guard<std::mutex> guard(boxLock);
            boxes.push_back({owner, text, caption, type});
            return IDOK;
        });
        // A manual-reset event, unsignaled at first, for the job's stop request; TearDown closes
        // it.
        g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The folder's name joins the run's random seed and the test's name, so each test gets its
        // own, and remove_all clears whatever a run with the same seed left there.
        folder = std::filesystem::temp_directory_path() /
                 ("corvane-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        CloseHandle(g_job.m_hStopEvent);
        platform::SetMessageBoxHandler(nullptr);
        platform::SetBackend(nullptr);
        std::filesystem::remove_all(folder);
    }

    // Returns a copy taken under the lock, so a test can look at the boxes while other threads may
    // still add more.
    std::vector<RecordedBox> Boxes() {
        std::lock_guard<std::mutex> guard(boxLock);
        return boxes;
    }

    std::shared_ptr<platform::sim::SimWorld> world;
    std::filesystem::path folder;
    std::mutex boxLock;
    std::vector<RecordedBox> boxes;
};
