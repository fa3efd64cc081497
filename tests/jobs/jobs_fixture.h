// What the job tests share: the simulated machine's cards and files, the
// boxes the program shows, and the dialog fixture that drives whole jobs.
#pragma once

#include "framework/qt/qt_backend.h"
#include "jobs/Launch.h"
#include "platform/core/handles.h"
#include "tests/support/dialog_fixture.h"
#include "tests/support/fake_machine.h"
#include "tests/codec/crafted_images.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::sim::CardSpec;
using platform::sim::Fault;
using platform::sim::FlipOnRead;
using platform::sim::MemoryStorage;
using platform::sim::Op;

namespace jobs_test {

// Six whole chunks and one sector: the last chunk of every pass is short.
constexpr ULONGLONG kCard = 6 * TRANSFER_CHUNK_SIZE + 512;
const std::string kImage = "C:\\Drive.bin";
// A backup's new file beside it, which takes its name once verified.
const std::string kNewImage = "C:\\~corvane0.tmp";
constexpr ULONGLONG kSmallCard = 3 * TRANSFER_CHUNK_SIZE;

inline std::string drivePath(int n) { return "\\\\.\\PhysicalDrive" + std::to_string(n); }

// What a message box showed; the owner reduced to dialog or none (a worker's).
struct Box {
    std::string text;
    std::string caption;
    UINT type;
    bool owned = true;
    bool operator==(const Box& o) const {
        return text == o.text && caption == o.caption && type == o.type && owned == o.owned;
    }
};
inline void PrintTo(const Box& b, std::ostream* os) {
    *os << "{\"" << b.text << "\", " << b.caption << ", 0x" << std::hex << b.type << std::dec
        << (b.owned ? "" : ", no owner") << "}";
}

const Box kExists{"Specified file already exists.\nDo you overwrite?", "Message", MB_YESNO | MB_ICONINFORMATION};
const Box kStopBackup{"Backupping the data now.\nDo you stop backupping?", "Message", MB_YESNO | MB_ICONINFORMATION};
const Box kStopRestore{"Recovering the data now.\nDo you stop recovering?", "Message", MB_YESNO | MB_ICONINFORMATION};
const Box kBackupFailed{"Failed to backup the data.", "Error", MB_OK | MB_ICONERROR};
const Box kRestoreFailed{"Failed to recovery the data.", "Error", MB_OK | MB_ICONERROR};
const Box kEject{"Quit the application, and eject the CF card from the PC.", "Message", MB_OK | MB_ICONINFORMATION};
const Box kNotFound{"Specified file does not exist.", "Error", MB_OK | MB_ICONERROR};
const Box kTooLarge{"Size of the data to be recovered is too large.\nCheck each capacity of a device and data, and "
                    "execute the recovering again.",
                    "Error", MB_OK | MB_ICONERROR};
const Box kCannotCreate{"The specified file cannot be created.", "Error", MB_OK | MB_ICONERROR};
const Box kInUse{"Specified drive is being used.\nQuit the application, and execute it again.", "Message",
                 MB_OK | MB_ICONINFORMATION};
const Box kDiskFull{"Insufficient disk space.\nBackupping is canceled.", "Error", MB_OK | MB_ICONERROR};
inline Box confirmRestore(char letter) {
    return {std::string("Data will be recovered in the ") + letter + " drive .\nDo you continue this process?",
            "Message", MB_YESNO | MB_ICONINFORMATION};
}
inline Box fromWorker(Box b) {
    b.owned = false;
    return b;
}

inline std::vector<BYTE> patternBytes(size_t n, unsigned seed) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = (BYTE)(i * 13 + seed * 101 + i / 512);
    return bytes;
}

// Holds a worker inside one simulated call until the test opens it or Quit
// signals the stop event. Other threads' calls go on meanwhile.
struct Gate {
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void Hold() {
        reached = true;
        while (!open.load() && WaitForSingleObject(g_job.m_hStopEvent, 1) != WAIT_OBJECT_0) {
        }
    }
    void AwaitReached() const {
        while (!reached.load()) Sleep(1);
    }
};

class JobsTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // One chunk a request: the cases stop and look at a job between
        // requests, and a small card makes several of them.
        g_job.m_dwRequestSize = TRANSFER_CHUNK_SIZE;
        world->MapFolder('C', folder.string());
        platform::SetMessageBoxHandler([this](HWND owner, const std::string& text, const std::string& caption,
                                              UINT type) {
            std::function<void()> hook;
            int answer;
            {
                std::lock_guard<std::mutex> guard(boxLock);
                boxes.push_back({owner, text, caption, type});
                if (!quitHooks.empty() && (text == kStopBackup.text || text == kStopRestore.text)) {
                    hook = quitHooks.front();
                    quitHooks.pop_front();
                }
                if (answers.empty()) {
                    answer = (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
                } else {
                    answer = answers.front();
                    answers.pop_front();
                }
            }
            // Acts while the question is up; may show boxes of its own.
            if (hook) hook();
            return answer;
        });
    }
    void TearDown() override {
        // No worker may outlive the world it works on.
        for (Gate* g : gates) g->open = true;
        if (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()) {
            SetEvent(g_job.m_hStopEvent);
            WaitWorker();
        }
        DialogFixture::TearDown();
    }

    void AddCard(int number, char letter, ULONGLONG bytes = kCard, unsigned seed = 1, bool blank = false) {
        CardSpec spec;
        spec.letters = {letter};
        spec.storage = MemoryStorage(bytes);
        if (!blank) {
            auto data = patternBytes(bytes, seed);
            spec.storage->Write(0, data.data(), data.size());
        }
        BYTE sector[512] = {};
        spec.storage->Read(0, sector, sizeof sector);
        for (int i = 0; i < 4; ++i) sector[440 + i] = (BYTE)((0xC0DE0000u + number) >> (8 * i));
        sector[510] = 0x55;
        sector[511] = 0xAA;
        spec.storage->Write(0, sector, sizeof sector);
        world->AddDrive(number, spec);
    }
    std::vector<BYTE> Card(int number, ULONGLONG bytes = kCard) {
        std::vector<BYTE> data(bytes);
        world->DriveStorage(number)->Read(0, data.data(), data.size());
        return data;
    }
    std::filesystem::path Host(const std::string& name = "Drive.bin") const { return folder / name; }
    std::vector<BYTE> HostFile(const std::string& name = "Drive.bin") const {
        std::ifstream in(Host(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void WriteHost(const std::vector<BYTE>& bytes, const std::string& name = "Drive.bin") const {
        std::ofstream(Host(name), std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }

    std::vector<Box> Shown() {
        std::vector<Box> out;
        for (const RecordedBox& r : Boxes()) {
            EXPECT_TRUE(r.owner == nullptr || r.owner == DialogWindow()) << r.text;
            out.push_back({r.text, r.caption, r.type, r.owner != nullptr});
        }
        return out;
    }

    static void WaitWorker() {
        while (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()) Sleep(1);
    }
    // Lets the worker end, then ticks whichever timer runs until none does.
    void FinishJob() {
        for (int tick = 0; tick < 6; ++tick) {
            WaitWorker();
            UINT_PTR running = 99;
            for (UINT_PTR id : {TIMER_BACKUP, TIMER_RESTORE, TIMER_VERIFY})
                if (fwtest::TimerRunning(*dialog, id)) running = id;
            if (running == 99) return;
            fwtest::FireTimer(*dialog, running);
        }
        ADD_FAILURE() << "the job never finished";
    }
    Gate& GateAt(const std::string& target, Op op, int atCall) {
        ownedGates.push_back(std::make_unique<Gate>());
        Gate* g = ownedGates.back().get();
        gates.push_back(g);
        world->AtCall(target, op, atCall, [g] { g->Hold(); });
        return *g;
    }
    int Percent() { return std::stoi(fwtest::Text(*dialog, IDC_PERCENT)); }
    void ExpectJobLook(bool jobLook) {
        EXPECT_EQ(fwtest::ImageId(*dialog, IDC_BACKUP), jobLook ? (UINT)IDB_BACKUP_OFF : (UINT)IDB_BACKUP_ON);
        EXPECT_EQ(fwtest::ImageId(*dialog, IDC_RESTORE), jobLook ? (UINT)IDB_RESTORE_OFF : (UINT)IDB_RESTORE_ON);
        EXPECT_EQ(fwtest::Enabled(*dialog, IDC_FILE_NAME), !jobLook);
        EXPECT_EQ(fwtest::Enabled(*dialog, IDC_DRIVE), !jobLook);
        EXPECT_EQ(fwtest::ImageId(*dialog, IDC_BROWSE), jobLook ? (UINT)IDI_BROWSE_BUSY : (UINT)IDI_BROWSE);
    }
    bool AnyTimer() {
        return fwtest::TimerRunning(*dialog, TIMER_BACKUP) || fwtest::TimerRunning(*dialog, TIMER_RESTORE) ||
               fwtest::TimerRunning(*dialog, TIMER_VERIFY);
    }
    // After a job, however it ended (the nth run of a sweep): the card let
    // go and closed, no timer, no worker.
    void ExpectNothingLeftRunning(int n) {
        EXPECT_FALSE(world->DriveLocked(1)) << n;
        EXPECT_TRUE(g_job.m_hDevice == nullptr || g_job.m_hDevice == INVALID_HANDLE_VALUE) << n;
        EXPECT_FALSE(AnyTimer()) << n;
        EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr) << n;
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr) << n;
    }
    // The dialog after a launch that stopped at the card: job look, nothing running.
    void ExpectStoppedAtTheCard(BYTE kind) {
        ExpectJobLook(true);
        EXPECT_EQ(g_job.m_nJobKind.load(), kind);
        EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE) << "a closed card is marked invalid";
        EXPECT_FALSE(AnyTimer());
        EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr);
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
        EXPECT_FALSE(world->DriveLocked(1));
    }

    std::deque<std::function<void()>> quitHooks;
    std::vector<std::unique_ptr<Gate>> ownedGates;
    std::vector<Gate*> gates;
};

// The folder's files and their bytes.
inline std::map<std::string, std::vector<BYTE>> folderFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<BYTE>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

// ---- compressed images ----------------------------------------------------------

inline int Shell(const std::string& command) { return std::system(command.c_str()); }
inline std::string Quoted(const std::filesystem::path& path) {
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

// A format of compressed images: its name's ending and how the standard
// tool makes one of card.img, as it is in the folder.
struct Compressed {
    const char* name;  // the image's name in the folder
    const char* make;  // run in the folder
    const char* read;  // writes the raw bytes of {} to standard output; empty where it is never written
};
inline void PrintTo(const Compressed& c, std::ostream* os) { *os << c.name; }

const Compressed kCompressed[] = {
    {"card.img.gz", "gzip -k -c card.img > card.img.gz", "gzip -d -c"},
    {"card.img.xz", "xz -k -c card.img > card.img.xz", "xz -d -c"},
    {"card.img.zst", "zstd -q -c card.img > card.img.zst", "zstd -q -d -c"},
    {"card.img.bz2", "bzip2 -k -c card.img > card.img.bz2", ""},
    {"card.zip", "zip -q card.zip card.img", ""},
    // From a pipe, zstd records no size: the restore counts it.
    {"piped.img.zst", "zstd -q -c < card.img > piped.img.zst", ""},
};
inline std::string TestName(const ::testing::TestParamInfo<Compressed>& p) {
    std::string name = p.param.name;
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

class CompressedTest : public JobsTest, public ::testing::WithParamInterface<Compressed> {
protected:
    // The compressed image of raw, made by the tool; its name on C:.
    std::string MakeImage(const std::vector<BYTE>& raw) {
        std::filesystem::remove(Host(GetParam().name));
        WriteHost(raw, "card.img");
        EXPECT_EQ(Shell("cd " + Quoted(folder) + " && " + GetParam().make), 0);
        std::filesystem::remove(Host("card.img"));
        return std::string("C:\\") + GetParam().name;
    }
    void Restore(CCorvaneDlg& dlg, const std::string& name) {
        fwtest::TypeText(dlg, IDC_FILE_NAME, name);
        fwtest::Click(dlg, IDC_RESTORE);
        FinishJob();
    }
    // The boxes of a restore that did nothing it calls done: refused by the
    // launch, or failed with the restore's failure box.
    void ExpectRefusedOrFailed(CCorvaneDlg& dlg, const char* what) {
        const std::vector<Box> shown = Shown();
        const std::vector<Box> refused{confirmRestore('E'), kNotFound};
        const std::vector<Box> failed{confirmRestore('E'), kRestoreFailed, kEject};
        EXPECT_TRUE(shown == refused || shown == failed) << what << ": " << ::testing::PrintToString(shown);
        EXPECT_NE(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.") << what;
        EXPECT_FALSE(world->DriveLocked(1));
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    }
};

}  // namespace jobs_test
