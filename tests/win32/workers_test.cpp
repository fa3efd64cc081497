// Both workers on the real file API: a file stands in for the card, so the
// calls the workers make (reads at the end of a file, relative moves back,
// exclusive opens, flushes) are checked against Windows' own meaning.
#include "platform/image_stream.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
        // The card is let go as the dialog does after a job.
        CloseHandle(g_job.m_hDevice);
        g_job.m_hDevice = nullptr;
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

        EXPECT_EQ(g_job.m_bFailed.load(), c.ok ? 0 : 1);
        EXPECT_EQ(g_job.m_dwWriteRemaining.load(), 0u);
        std::vector<BYTE> expected = card;
        if (c.ok) std::copy(image.begin(), image.end(), expected.begin());
        EXPECT_EQ(Read(card_), expected);
        EXPECT_EQ(Read(image_), image) << "the image is only read";
    }
}

// A backup named .gz, .zst or .xz is written compressed and compared
// through the same format; the restore decompresses it onto a blank card,
// and a cut one fails before the card is written.
struct CompressedCase {
    const char* name;
    std::vector<BYTE> magic;
};

TEST_F(Workers, ACompressedImageGoesBothWays) {
    const CompressedCase cases[] = {
        {"image.img.gz", {0x1f, 0x8b}},
        {"image.img.zst", {0x28, 0xb5, 0x2f, 0xfd}},
        {"image.img.xz", {0xfd, '7', 'z', 'X', 'Z', 0x00}},
    };
    g_job.m_dwRequestSize = TRANSFER_CHUNK_SIZE;
    const size_t cardBytes = 40 * TRANSFER_CHUNK_SIZE + 512;
    std::vector<BYTE> card(cardBytes, 0);
    const std::vector<BYTE> data = Pattern(3 * TRANSFER_CHUNK_SIZE, 3);
    std::copy(data.begin(), data.end(), card.begin() + 7 * TRANSFER_CHUNK_SIZE);
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(card_, card);
        image_ = folder_ + "\\" + c.name;
        DeleteFileA((image_ + ".new").c_str());
        Run(JOB_BACKUP, cardBytes, cardBytes);
        EXPECT_EQ(g_job.m_bFailed.load(), 0);
        std::vector<BYTE> packed = Read(image_);
        ASSERT_GT(packed.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), packed.begin()));
        EXPECT_LT(packed.size(), cardBytes / 4);

        Write(card_, std::vector<BYTE>(cardBytes, 0xEE));
        Run(JOB_RESTORE, cardBytes, cardBytes);
        EXPECT_EQ(g_job.m_bFailed.load(), 0);
        EXPECT_EQ(Read(card_), card);

        packed.resize(packed.size() / 2);
        Write(image_, packed);
        const std::vector<BYTE> before(cardBytes, 0x11);
        Write(card_, before);
        Run(JOB_RESTORE, cardBytes, cardBytes);
        EXPECT_EQ(g_job.m_bFailed.load(), 1);
        EXPECT_EQ(Read(card_), before) << "the count fails before the card is written";
        DeleteFileA(image_.c_str());
    }
}

// A .bz2 image (libbz2's own output, two streams as parallel compressors
// make them) restores onto the card; it never records its size, so it is
// counted first and one larger than the card is refused untouched.
TEST_F(Workers, ABzip2ImageRestoresAndIsCountedAgainstTheCard) {
    g_job.m_dwRequestSize = TRANSFER_CHUNK_SIZE;
    const size_t imageBytes = 9 * TRANSFER_CHUNK_SIZE + 1024;
    std::vector<BYTE> image(imageBytes, 0);
    const std::vector<BYTE> data = Pattern(2 * TRANSFER_CHUNK_SIZE, 9);
    std::copy(data.begin(), data.end(), image.begin() + 5 * TRANSFER_CHUNK_SIZE);
    std::vector<BYTE> packed;
    for (size_t half : {(size_t)0, imageBytes / 2}) {
        std::vector<char> stream(imageBytes + imageBytes / 100 + 600);
        unsigned int length = (unsigned int)stream.size();
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(stream.data(), &length,
                                           reinterpret_cast<char*>(image.data() + half), (unsigned int)(imageBytes / 2),
                                           9, 0, 0),
                  BZ_OK);
        packed.insert(packed.end(), stream.begin(), stream.begin() + length);
    }
    image_ = folder_ + "\\image.img.bz2";
    Write(image_, packed);

    const size_t cardBytes = imageBytes + 3 * TRANSFER_CHUNK_SIZE;
    const std::vector<BYTE> before(cardBytes, 0xEE);
    Write(card_, before);
    Run(JOB_RESTORE, cardBytes, imageBytes);
    EXPECT_EQ(g_job.m_bFailed.load(), 0);
    std::vector<BYTE> expected = before;
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(Read(card_), expected);

    const size_t smallCard = imageBytes - TRANSFER_CHUNK_SIZE;
    const std::vector<BYTE> small(smallCard, 0x11);
    Write(card_, small);
    Run(JOB_RESTORE, smallCard, smallCard);
    EXPECT_EQ(g_job.m_bFailed.load(), 1);
    EXPECT_EQ(Read(card_), small) << "refused before the card is written";
    DeleteFileA(image_.c_str());
}

// Images that cross between systems, in a folder the Linux side shares
// (tests/win32/image-exchange.sh): the card as card.bin, and card.bin.zst,
// .xz, .bz2 and .gz made by Debian's tools and linux.img.zst, .xz and .gz by
// the Linux build, which must all restore byte for byte; the card is then
// backed up as windows.img.zst, .xz, .gz and raw windows.img, for the Linux
// side to turn back. Run only by that script, never on its own.
class ImagesFromLinux : public Workers {};

TEST_F(ImagesFromLinux, RestoreByteForByteAndBackUpForLinux) {
    const char* shared = std::getenv("CORVANE_EXCHANGE_FOLDER");
    ASSERT_NE(shared, nullptr) << "tests/win32/image-exchange.sh names the folder";
    const std::string exchange = shared;
    const std::vector<BYTE> card = Read(exchange + "\\card.bin");
    ASSERT_GT(card.size(), 0u);
    g_job.m_dwRequestSize = TRANSFER_REQUEST_SIZE;
    // A card larger than the image: its end stays as it was.
    const size_t cardBytes = card.size() + 3 * TRANSFER_CHUNK_SIZE;
    for (const char* name : {"card.bin.zst", "card.bin.xz", "card.bin.bz2", "card.bin.gz", "linux.img.zst",
                             "linux.img.xz", "linux.img.gz"}) {
        SCOPED_TRACE(name);
        image_ = exchange + "\\" + name;
        const std::vector<BYTE> before(cardBytes, 0xEE);
        Write(card_, before);
        Run(JOB_RESTORE, cardBytes, card.size());
        EXPECT_EQ(g_job.m_bFailed.load(), 0);
        std::vector<BYTE> expected = card;
        expected.resize(cardBytes, 0xEE);
        EXPECT_TRUE(Read(card_) == expected);
    }
    Write(card_, card);
    for (const char* name : {"windows.img.zst", "windows.img.xz", "windows.img.gz", "windows.img"}) {
        SCOPED_TRACE(name);
        image_ = exchange + "\\" + name;
        Run(JOB_BACKUP, card.size(), card.size());
        EXPECT_EQ(g_job.m_bFailed.load(), 0);
    }
    // The backups stay for the Linux side: not the fixture's to remove.
    image_ = folder_ + "\\image.bin";
}

}  // namespace
