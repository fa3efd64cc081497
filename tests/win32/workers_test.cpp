// Both workers on the real file API: a file stands in for the card, so the
// calls the workers make (reads at the end of a file, relative moves back,
// exclusive opens, flushes) are checked against Windows' own meaning.
#include "platform/image_stream.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<BYTE> Pattern(size_t size, unsigned seed) {
    std::vector<BYTE> bytes(size);
    unsigned x = seed * 2654435761u + 1;
    for (BYTE& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = (BYTE)(x >> 16);
    }
    return bytes;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        folder_ = std::string(temp) + "corvane-workers-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        card_ = folder_ + "\\card.bin";
        image_ = folder_ + "\\image.bin";
        g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(g_job.m_hStopEvent, nullptr);
    }

    void TearDown() override {
        if (g_job.m_hDevice && g_job.m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(g_job.m_hDevice);
        g_job.m_hDevice = nullptr;
        CloseHandle(g_job.m_hStopEvent);
        g_job.m_hStopEvent = nullptr;
        DeleteFileA(card_.c_str());
        DeleteFileA(image_.c_str());
        DeleteFileA((image_ + ".new").c_str());
        RemoveDirectoryA(folder_.c_str());
    }

    static void Write(const std::string& path, const std::vector<BYTE>& bytes) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
        CloseHandle(file);
    }

    static std::vector<BYTE> Read(const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return {};
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        std::vector<BYTE> bytes((size_t)size.QuadPart);
        DWORD read = 0;
        if (!bytes.empty()) ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, nullptr);
        CloseHandle(file);
        bytes.resize(read);
        return bytes;
    }

    // The job as the launch leaves it: the card open, the counters preset,
    // the worker started; then waits for the worker to end.
    void Run(BYTE kind, ULONGLONG total, ULONGLONG jobBytes) {
        g_job.m_hDevice = CreateFileA(card_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(g_job.m_hDevice, INVALID_HANDLE_VALUE);
        snprintf(g_job.m_szImagePath, sizeof g_job.m_szImagePath, "%s", image_.c_str());
        // As the launch resolves them: the image, and the backup's new file beside it.
        snprintf(g_job.m_szImageFile, sizeof g_job.m_szImageFile, "%s", image_.c_str());
        snprintf(g_job.m_szNewImageFile, sizeof g_job.m_szNewImageFile, "%s.new", image_.c_str());
        g_job.m_dwTotalBytes.store(total);
        g_job.m_dwJobBytes.store(jobBytes);
        g_job.m_dwReadRemaining.store(jobBytes);
        g_job.m_dwCompareRemaining.store(jobBytes);
        g_job.m_dwWriteRemaining.store(jobBytes);
        g_job.m_bFailed.store(0);
        g_job.m_nJobKind.store(kind);
        g_job.m_nImageFormat = imagestream::FormatOfName(g_job.m_szImageFile);
        // The launch makes and holds a backup's new file, and opens and holds
        // a restore's image.
        if (kind == JOB_BACKUP) {
            ASSERT_TRUE(HoldNewImage(g_job.m_szNewImageFile));
        } else {
            ASSERT_TRUE(HoldImage(g_job.m_szImageFile));
        }
        std::atomic<HANDLE>& field = kind == JOB_BACKUP ? g_job.m_hBackupThread : g_job.m_hRestoreThread;
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, kind == JOB_BACKUP ? BackupThreadProc : RestoreThreadProc, nullptr,
                                     CREATE_SUSPENDED, &id);
        ASSERT_NE(thread, nullptr);
        field.store(thread);
        ResumeThread(thread);
        ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(field.load(), nullptr) << "the worker's last act clears its handle";
    }

    std::string folder_, card_, image_;
};

// Chunks of 51200 bytes: whole ones, a part at the end, and less than one;
// in one large request, or in requests of a chunk, more of them than the
// image's thread has buffers.
struct BackupCase {
    const char* name;
    size_t cardBytes;
    ULONGLONG jobBytes;  // what the card's size said
    bool stopFirst;
    bool ok;
    DWORD request = TRANSFER_REQUEST_SIZE;
};

TEST_F(Workers, BackupCopiesTheWholeCardAndComparesOrFails) {
    const BackupCase cases[] = {
        {"three chunks and a sector", 3 * TRANSFER_CHUNK_SIZE + 512, 3 * TRANSFER_CHUNK_SIZE + 512, false, true},
        {"less than a chunk", 4096, 4096, false, true},
        {"a card that ends before its size", 2 * TRANSFER_CHUNK_SIZE, 2 * TRANSFER_CHUNK_SIZE + 512, false, false},
        {"stopped before the first chunk", TRANSFER_CHUNK_SIZE, TRANSFER_CHUNK_SIZE, true, false},
        {"requests of a chunk", 5 * TRANSFER_CHUNK_SIZE + 512, 5 * TRANSFER_CHUNK_SIZE + 512, false, true,
         TRANSFER_CHUNK_SIZE},
        {"requests of a chunk, a card that ends early", 5 * TRANSFER_CHUNK_SIZE, 6 * TRANSFER_CHUNK_SIZE, false,
         false, TRANSFER_CHUNK_SIZE},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_job.m_dwRequestSize = c.request;
        // Each case from the same start: no new file left by the one before.
        DeleteFileA((image_ + ".new").c_str());
        const std::vector<BYTE> card = Pattern(c.cardBytes, (unsigned)c.cardBytes);
        Write(card_, card);
        if (c.stopFirst) SetEvent(g_job.m_hStopEvent);
        Run(JOB_BACKUP, c.jobBytes, c.jobBytes);
        ResetEvent(g_job.m_hStopEvent);
        CloseHandle(g_job.m_hDevice);
        g_job.m_hDevice = nullptr;

        EXPECT_EQ(g_job.m_bFailed.load(), c.ok ? 0 : 1);
        EXPECT_EQ(g_job.m_dwReadRemaining.load(), 0u);
        // A failed copy never gets to the comparison, whose timer never starts.
        if (c.ok) {
            EXPECT_EQ(g_job.m_dwCompareRemaining.load(), 0u);
            EXPECT_EQ(Read(image_), card);
        }
        // The worker keeps the card as it was.
        EXPECT_EQ(Read(card_), card);
    }
}

// Names the system opens as devices, not files: the real CreateFileA takes
// each of them, so the workers must never hand one to it as their image.
TEST_F(Workers, DeviceNamesAreNeverOpenedAsImages) {
    const std::string names[] = {"NUL", "nul.bin", "CON", folder_ + "\\COM1", folder_ + "\\lpt1.img",
                                 "\\\\.\\PhysicalDrive0", "\\\\.\\C:", "\\\\.\\pipe\\corvane-test"};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(nul, INVALID_HANDLE_VALUE) << "the system opens NUL as a device";
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    for (const std::string& name : names) {
        EXPECT_TRUE(IsDeviceName(name.c_str())) << name;
        for (DWORD creation : {(DWORD)CREATE_NEW, (DWORD)OPEN_EXISTING}) {
            HANDLE file = worker::OpenJobFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, creation);
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << name;
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
    }
    // A file of its own, and its path as the system resolves it, are files.
    HANDLE file = worker::OpenJobFile(image_.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char resolved[JOB_PATH_SIZE] = {};
    ASSERT_GT(GetFinalPathNameByHandleA(file, resolved, sizeof resolved, 0), 0u);
    CloseHandle(file);
    EXPECT_FALSE(IsDeviceName(resolved)) << resolved;
    EXPECT_FALSE(IsDeviceName(image_.c_str()));
}

struct RestoreCase {
    const char* name;
    size_t cardBytes;
    size_t imageBytes;
    bool ok;
    DWORD request = TRANSFER_REQUEST_SIZE;
};

TEST_F(Workers, RestoreWritesTheImageAndLeavesTheRestOfTheCard) {
    const RestoreCase cases[] = {
        {"an image as large as the card", 2 * TRANSFER_CHUNK_SIZE + 1024, 2 * TRANSFER_CHUNK_SIZE + 1024, true},
        {"an image smaller than the card", 3 * TRANSFER_CHUNK_SIZE, TRANSFER_CHUNK_SIZE + 512, true},
        {"an image larger than the card", TRANSFER_CHUNK_SIZE, TRANSFER_CHUNK_SIZE + 512, false},
        {"requests of a chunk", 6 * TRANSFER_CHUNK_SIZE, 5 * TRANSFER_CHUNK_SIZE + 1024, true, TRANSFER_CHUNK_SIZE},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_job.m_dwRequestSize = c.request;
        const std::vector<BYTE> card = Pattern(c.cardBytes, 7);
        const std::vector<BYTE> image = Pattern(c.imageBytes, 11);
        Write(card_, card);
        Write(image_, image);
        Run(JOB_RESTORE, c.cardBytes, c.imageBytes < c.cardBytes ? c.imageBytes : c.cardBytes);
        CloseHandle(g_job.m_hDevice);
        g_job.m_hDevice = nullptr;

        EXPECT_EQ(g_job.m_bFailed.load(), c.ok ? 0 : 1);
        EXPECT_EQ(g_job.m_dwWriteRemaining.load(), 0u);
        std::vector<BYTE> expected = card;
        if (c.ok) std::copy(image.begin(), image.end(), expected.begin());
        EXPECT_EQ(Read(card_), expected);
        EXPECT_EQ(Read(image_), image) << "the image is only read";
    }
}

// A backup named .gz is written compressed and compared through the same
// format; the restore decompresses it onto a blank card, and a cut one
// fails before the card is written.
TEST_F(Workers, AGzipImageGoesBothWays) {
    g_job.m_dwRequestSize = TRANSFER_CHUNK_SIZE;
    const size_t cardBytes = 40 * TRANSFER_CHUNK_SIZE + 512;
    std::vector<BYTE> card(cardBytes, 0);
    const std::vector<BYTE> data = Pattern(3 * TRANSFER_CHUNK_SIZE, 3);
    std::copy(data.begin(), data.end(), card.begin() + 7 * TRANSFER_CHUNK_SIZE);
    Write(card_, card);
    image_ = folder_ + "\\image.img.gz";
    Run(JOB_BACKUP, cardBytes, cardBytes);
    CloseHandle(g_job.m_hDevice);
    g_job.m_hDevice = nullptr;
    EXPECT_EQ(g_job.m_bFailed.load(), 0);
    std::vector<BYTE> gz = Read(image_);
    ASSERT_GT(gz.size(), 2u);
    EXPECT_EQ(gz[0], 0x1f);
    EXPECT_EQ(gz[1], 0x8b);
    EXPECT_LT(gz.size(), cardBytes / 4);

    Write(card_, std::vector<BYTE>(cardBytes, 0xEE));
    Run(JOB_RESTORE, cardBytes, cardBytes);
    CloseHandle(g_job.m_hDevice);
    g_job.m_hDevice = nullptr;
    EXPECT_EQ(g_job.m_bFailed.load(), 0);
    EXPECT_EQ(Read(card_), card);

    gz.resize(gz.size() / 2);
    Write(image_, gz);
    const std::vector<BYTE> before(cardBytes, 0x11);
    Write(card_, before);
    Run(JOB_RESTORE, cardBytes, cardBytes);
    CloseHandle(g_job.m_hDevice);
    g_job.m_hDevice = nullptr;
    EXPECT_EQ(g_job.m_bFailed.load(), 1);
    EXPECT_EQ(Read(card_), before) << "the count fails before the card is written";
}

}  // namespace
