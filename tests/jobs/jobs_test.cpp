// The two launches, whole jobs through the dialog, the progress display and
// Quit, on simulated cards; and one round trip on loop devices.
#include "framework/qt/qt_backend.h"
#include "jobs/Launch.h"
#include "platform/core/handles.h"
#include "tests/support/dialog_fixture.h"
#include "tests/support/fake_machine.h"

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

namespace {

// Six whole chunks and one sector: the last chunk of every pass is short.
constexpr ULONGLONG kCard = 6 * TRANSFER_CHUNK_SIZE + 512;
const std::string kImage = "C:\\Drive.bin";
// A backup's new file beside it, which takes its name once verified.
const std::string kNewImage = "C:\\~corvane0.tmp";
constexpr ULONGLONG kSmallCard = 3 * TRANSFER_CHUNK_SIZE;

std::string drivePath(int n) { return "\\\\.\\PhysicalDrive" + std::to_string(n); }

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
void PrintTo(const Box& b, std::ostream* os) {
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
Box confirmRestore(char letter) {
    return {std::string("Data will be recovered in the ") + letter + " drive .\nDo you continue this process?",
            "Message", MB_YESNO | MB_ICONINFORMATION};
}
Box fromWorker(Box b) {
    b.owned = false;
    return b;
}

std::vector<BYTE> patternBytes(size_t n, unsigned seed) {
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

// ---- launch checks ------------------------------------------------------------------

class LaunchTest;
struct LaunchCase {
    const char* name;
    std::function<void(LaunchTest&)> arrange;  // after the dialog is open
    int button;
    std::vector<int> answers;
    std::function<std::vector<Box>()> boxes;
    std::function<void(LaunchTest&)> check;
};
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class LaunchTest : public JobsTest, public ::testing::WithParamInterface<LaunchCase> {
public:
    using JobsTest::AddCard;
    using JobsTest::AnyTimer;
    using JobsTest::Card;
    using JobsTest::dialog;
    using JobsTest::ExpectJobLook;
    using JobsTest::ExpectStoppedAtTheCard;
    using JobsTest::FinishJob;
    using JobsTest::folder;
    using JobsTest::Host;
    using JobsTest::HostFile;
    using JobsTest::Shown;
    using JobsTest::world;
    using JobsTest::WriteHost;
    using JobsTest::GateAt;
    using JobsTest::answers;
    Gate* opening = nullptr;
    int driveOpens = 0;  // opens of drive 1 before the click
    std::vector<Box> before;
    int DriveOpens(const std::string& path = drivePath(1)) {
        auto opens = world->Opens();
        return (int)std::count(opens.begin(), opens.end(), path);
    }
    // At start-up the card was in use, so no size was read; then it was let go.
    void CardInUseAtTheStartThenFree() {
        world->SetInUse(1, true);
        g_job.m_dwTotalBytes = 0;
        fwtest::Click(*dialog, IDC_REFRESH);
        ASSERT_EQ(g_job.m_dwTotalBytes.load(), 0u);
        world->SetInUse(1, false);
    }
    // A smaller card in the second reader, chosen while in use: the size
    // shown stays the first card's.
    void SmallerCardChosenWhileInUse() {
        AddCard(2, 'F', kSmallCard, 2);
        fwtest::Click(*dialog, IDC_REFRESH);
        world->SetInUse(2, true);
        fwtest::Select(*dialog, IDC_DRIVE, 1);
        ASSERT_EQ(g_job.m_dwTotalBytes.load(), kCard);
        world->SetInUse(2, false);
    }
    // A path of that many bytes on C:, in a folder of its own: a file's own
    // name may not pass 255 bytes anywhere.
    std::string LongName(size_t bytes) {
        const std::string dir(200, 'd');
        std::filesystem::create_directories(folder / dir);
        return "C:\\" + dir + "\\" + std::string(bytes - 204, 'n');
    }
    // The same file in the host's folder.
    std::string LongHost(size_t bytes) { return std::string(200, 'd') + "/" + std::string(bytes - 204, 'n'); }
    // A restore refused at its launch: no card opened, no worker, no box of one.
    void ExpectRestoreRefused() {
        ExpectJobLook(false);
        EXPECT_EQ(DriveOpens(), driveOpens);
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
        EXPECT_FALSE(AnyTimer());
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
    }
    // Nothing of the job in the image's folder.
    void ExpectNoFileLeft() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{}) << "files left in the folder";
    }
    // Quit after a launch that stopped at the card.
    void QuitAndExpect(const std::vector<Box>& more, bool imageKept) {
        const int controls = world->Calls(drivePath(1), Op::Control);
        SetLastError(ERROR_SUCCESS);
        const auto shownBefore = Shown();
        fwtest::Click(*dialog, IDC_QUIT);
        EXPECT_NE(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << "a closed handle was used";
        EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controls) << "controls sent to a closed card";
        auto all = Shown();
        std::vector<Box> after(all.begin() + (long)shownBefore.size(), all.end());
        EXPECT_EQ(after, more);
        EXPECT_TRUE(fwtest::Ended(*dialog));
        EXPECT_EQ(fwtest::Result(*dialog), IDCANCEL);
        EXPECT_EQ(std::filesystem::exists(Host()), imageKept);
    }
};

TEST_P(LaunchTest, ShowsItsBoxesInOrderAndLeavesTheRightThingsBehind) {
    const LaunchCase& c = GetParam();
    AddCard(1, 'E');
    AddCard(2, 'F', kCard, 2);
    OpenDialog();
    ASSERT_EQ(g_job.m_dwTotalBytes.load(), kCard);
    if (c.arrange) c.arrange(*this);
    for (int a : c.answers) answers.push_back(a);
    driveOpens = DriveOpens();
    before = Shown();
    fwtest::Click(*dialog, c.button);
    auto all = Shown();
    std::vector<Box> shown(all.begin() + (long)before.size(), all.end());
    EXPECT_EQ(shown, c.boxes());
    if (c.check) c.check(*this);
}


// A card's bytes after the sector that carries its signature.
std::vector<BYTE> pastSector0(const std::vector<BYTE>& bytes) { return {bytes.begin() + 512, bytes.end()}; }

// The job started: busy look, its timer, status and clip.
void expectStarted(LaunchTest& t, UINT_PTR timer, const char* status, UINT clip) {
    t.ExpectJobLook(true);
    EXPECT_TRUE(fwtest::TimerRunning(*t.dialog, timer));
    EXPECT_EQ(fwtest::Text(*t.dialog, IDC_STATUS), status);
    EXPECT_EQ(fwtest::AnimationState(*t.dialog, IDC_ANIMATION).clip, clip);
    EXPECT_TRUE(fwtest::AnimationState(*t.dialog, IDC_ANIMATION).playing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTest,
    ::testing::Values(
        LaunchCase{"backup_button_off",
                   [](LaunchTest& f) {
                       // Both cards gone and refreshed: an empty list, both buttons off.
                       f.world->RemoveDrive(1);
                       f.world->RemoveDrive(2);
                       fwtest::Click(*f.dialog, IDC_REFRESH);
                       ASSERT_EQ(g_bBackupEnabled, 0);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_FALSE(std::filesystem::exists(f.Host()));
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                   }},
        LaunchCase{"backup_while_a_job_runs",
                   [](LaunchTest&) { g_job.m_nJobKind = JOB_RESTORE; }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_FALSE(std::filesystem::exists(f.Host()));
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_FALSE(f.AnyTimer());
                       g_job.m_nJobKind = JOB_NONE;
                   }},
        LaunchCase{"restore_while_a_job_runs",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       g_job.m_nJobKind = JOB_BACKUP;
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_FALSE(f.AnyTimer());
                       g_job.m_nJobKind = JOB_NONE;
                   }},
        LaunchCase{"existing_file_answered_no",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(777, 4)); }, IDC_BACKUP, {IDNO},
                   [] { return std::vector<Box>{kExists}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.HostFile(), patternBytes(777, 4)) << "the old file is kept";
                       f.ExpectJobLook(false);
                       EXPECT_EQ(g_bBackupEnabled, 1);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"existing_file_answered_yes",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(777, 4)); }, IDC_BACKUP, {IDYES},
                   [] { return std::vector<Box>{kExists}; },
                   [](LaunchTest& f) {
                       expectStarted(f, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1)) << "overwritten with the card";
                   }},
        LaunchCase{"a_directory_as_the_image",
                   [](LaunchTest& f) {
                       std::filesystem::create_directory(f.Host("sub"));
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\sub");
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_TRUE(std::filesystem::is_directory(f.Host("sub")));
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_STREQ(g_job.m_szImagePath, "C:\\sub");
                   }},
        LaunchCase{"free_space_equal_to_the_card",
                   [](LaunchTest& f) { f.world->SetFreeSpace('C', kCard); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kDiskFull}; },
                   [](LaunchTest& f) {
                       EXPECT_FALSE(std::filesystem::exists(f.Host())) << "no file created";
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_STREQ(g_job.m_szImagePath, kImage.c_str());
                   }},
        LaunchCase{"free_space_one_byte_more",
                   [](LaunchTest& f) { f.world->SetFreeSpace('C', kCard + 1); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       expectStarted(f, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1));
                   }},
        LaunchCase{"free_space_of_the_folder_of_a_posix_path",
                   [](LaunchTest& f) {
                       // Letter C has room, the host folder of a POSIX path is what counts.
                       f.world->SetFreeSpace('C', 0);
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.Host("posix.bin").string());
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       expectStarted(f, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile("posix.bin"), f.Card(1));
                   }},
        LaunchCase{"free_space_unknown_then_creation_decides",
                   [](LaunchTest& f) {
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, (f.folder / "missing" / "x.bin").string());
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                   }},
        // A name of MAX_PATH bytes or more is refused whole, never cut.
        LaunchCase{"a_259_byte_name_is_taken",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(259)); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(std::string(g_job.m_szImagePath), f.LongName(259));
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(f.LongHost(259)), f.Card(1));
                   }},
        LaunchCase{"backup_of_a_260_byte_name",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(260)); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_EQ(std::filesystem::exists(f.Host(f.LongHost(259))), false) << "cut and used";
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"backup_of_a_300_byte_name",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(300)); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) { EXPECT_EQ(f.DriveOpens(), f.driveOpens); }},
        // 130 two-byte characters: 260 bytes, though fewer characters.
        LaunchCase{"backup_of_a_260_byte_name_in_two_byte_characters",
                   [](LaunchTest& f) {
                       std::string name = "C:\\";
                       while (name.size() < 258) name += "\xC3\xA9";  // é
                       ASSERT_EQ(name.size(), 259u);
                       name += "n";
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, name);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) { EXPECT_EQ(f.DriveOpens(), f.driveOpens); }},
        LaunchCase{"restore_of_a_260_byte_name",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3), f.LongHost(259));
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(259) + "x");
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_EQ(pastSector0(f.Card(1)), pastSector0(patternBytes(kCard, 1))) << "nothing written";
                   }},
        // A short name whose folder is a link to a long one: too long once
        // the system has resolved it, so refused before the card is touched.
        LaunchCase{"backup_to_a_name_too_long_once_resolved",
                   [](LaunchTest& f) {
                       std::filesystem::create_directories(f.folder / std::string(250, 'd'));
                       std::filesystem::create_directory_symlink(f.folder / std::string(250, 'd'), f.folder / "l");
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, (f.folder / "l" / "x.bin").string());
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens) << "the card was looked at";
                       EXPECT_TRUE(std::filesystem::is_empty(f.folder / std::string(250, 'd'))) << "a file was left";
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"restore_from_a_name_too_long_once_resolved",
                   [](LaunchTest& f) {
                       std::filesystem::create_directories(f.folder / std::string(250, 'd'));
                       std::filesystem::create_directory_symlink(f.folder / std::string(250, 'd'), f.folder / "l");
                       f.WriteHost(patternBytes(1000, 3), std::string(250, 'd') + "/x.bin");
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, (f.folder / "l" / "x.bin").string());
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"chosen_names_that_do_not_fit_are_not_handed_back",
                   [](LaunchTest& f) {
                       for (size_t length : {300, 260, 259}) {
                           fwtest::SetFileDialogHandler([&f, length](const fwtest::FileDialogRequest&, std::string* path) {
                               *path = f.LongName(length);
                               return (INT_PTR)IDOK;
                           });
                           fwtest::Click(*f.dialog, IDC_BROWSE);
                           EXPECT_EQ(fwtest::Text(*f.dialog, IDC_FILE_NAME), length < MAX_PATH ? f.LongName(length) : kImage)
                               << length;
                       }
                       fwtest::SetFileDialogHandler(nullptr);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(f.LongHost(259)), f.Card(1));
                   }},
        // A device's name is no image's: card data never goes to a disk, a
        // port or a pipe through it.
        LaunchCase{"backup_to_a_device_name",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\nul.bin"); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       f.ExpectNoFileLeft();
                   }},
        LaunchCase{"restore_from_a_disk",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, drivePath(2)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"third_row_opens_its_physical_drive",
                   [](LaunchTest& f) {
                       f.AddCard(5, 'G', kCard, 5);
                       fwtest::Click(*f.dialog, IDC_REFRESH);
                       ASSERT_EQ(fwtest::Items(*f.dialog, IDC_DRIVE),
                                 (std::vector<std::string>{"E Drive", "F Drive", "G Drive"}));
                       fwtest::Select(*f.dialog, IDC_DRIVE, 2);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       std::vector<std::string> drives;
                       for (const std::string& path : f.world->Opens())
                           if (path.rfind("\\\\.\\PhysicalDrive", 0) == 0) drives.push_back(path);
                       EXPECT_EQ(drives.back(), drivePath(5)) << "the job's open";
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_TRUE(f.world->DriveLocked(5));
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(5));
                   }},
        // The size shown is not known to be the card's: the launch measures it.
        LaunchCase{"backup_of_a_card_in_use_at_the_start_then_free",
                   [](LaunchTest& f) { f.CardInUseAtTheStartThenFree(); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(g_job.m_dwTotalBytes.load(), kCard);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1)) << "the whole card";
                   }},
        LaunchCase{"backup_after_choosing_a_smaller_card_that_was_in_use",
                   [](LaunchTest& f) { f.SmallerCardChosenWhileInUse(); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       f.FinishJob();
                       EXPECT_EQ(fwtest::Text(*f.dialog, IDC_DRIVE_SIZE), "0.15MB");
                       EXPECT_EQ(f.HostFile(), f.Card(2, kSmallCard)) << "the small card, not the first one's size";
                   }},
        LaunchCase{"restore_of_a_card_in_use_at_the_start_then_free",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(kCard, 3));
                       f.CardInUseAtTheStartThenFree();
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E')}; },
                   [](LaunchTest& f) {
                       f.FinishJob();
                       EXPECT_EQ(f.Card(1), patternBytes(kCard, 3));
                   }},
        LaunchCase{"restore_after_choosing_a_smaller_card_that_was_in_use",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(kSmallCard + 512, 3));
                       f.SmallerCardChosenWhileInUse();
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('F'), kTooLarge}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_EQ(pastSector0(f.Card(2, kSmallCard)), pastSector0(patternBytes(kSmallCard, 2)));
                   }},
        LaunchCase{"backup_of_a_card_still_in_use",
                   [](LaunchTest& f) {
                       f.CardInUseAtTheStartThenFree();
                       f.world->SetInUse(1, true);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kInUse}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_FALSE(std::filesystem::exists(f.Host())) << "nothing touched";
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"restore_of_a_card_gone_since_the_list",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       f.CardInUseAtTheStartThenFree();
                       f.world->RemoveDrive(1);
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{kRestoreFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"backup_of_a_card_put_in_since_the_list",
                   [](LaunchTest& f) { f.AddCard(1, 'E', kCard, 9); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kBackupFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       EXPECT_EQ(f.world->Calls(drivePath(1), Op::Read), 0) << "not a byte read";
                       f.ExpectNoFileLeft();
                   }},
        LaunchCase{"restore_on_a_card_put_in_since_the_list",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       f.AddCard(1, 'E', kCard, 9);
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       EXPECT_EQ(pastSector0(f.Card(1)), pastSector0(patternBytes(kCard, 9))) << "nothing written";
                   }},
        // Backups stopped at the card: Quit asks, then deletes the empty image.
        LaunchCase{"backup_device_not_opened",
                   [](LaunchTest& f) {
                       f.world->AddFault(Fault{drivePath(1), Op::Open, f.DriveOpens() + 1});
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kBackupFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       f.ExpectNoFileLeft();
                       fwtest::Click(*f.dialog, IDC_BACKUP);  // the buttons are off: nothing
                       EXPECT_EQ(f.Shown().size(), f.before.size() + 1);
                       f.QuitAndExpect({}, false);
                   }},
        LaunchCase{"backup_lock_refused",
                   [](LaunchTest& f) { f.world->SetInUse(1, true); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kInUse}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       f.ExpectNoFileLeft();
                       f.QuitAndExpect({}, false);
                   }},
        // CreateThread of the platform cannot be made to fail; the launch's
        // other way of having no worker, a previous worker's handle still
        // set, takes the same report.
        LaunchCase{"backup_without_a_worker",
                   [](LaunchTest&) { g_job.m_hBackupThread = (HANDLE)0x5EED; }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kBackupFailed}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(g_job.m_hBackupThread.load(), (HANDLE)0x5EED);
                       g_job.m_hBackupThread = nullptr;
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       EXPECT_GE(f.world->Calls(drivePath(1), Op::Control), 1) << "unlocked";
                       f.ExpectNoFileLeft();
                       f.QuitAndExpect({}, false);
                   }},
        LaunchCase{"restore_question_names_the_selected_letter_no",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       fwtest::Select(*f.dialog, IDC_DRIVE, 1);
                   },
                   IDC_RESTORE, {IDNO}, [] { return std::vector<Box>{confirmRestore('F')}; },
                   [](LaunchTest& f) {
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_EQ(g_bBackupEnabled, 1);
                       EXPECT_EQ(g_bRestoreEnabled, 1);
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(drivePath(2)), 2) << "list and size only";
                   }},
        LaunchCase{"restore_missing_image",
                   nullptr, IDC_RESTORE, {IDYES},
                   [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_STREQ(g_job.m_szImagePath, kImage.c_str());
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                   }},
        LaunchCase{"restore_image_one_byte_larger",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(kCard + 1, 3)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{confirmRestore('E'), kTooLarge}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                   }},
        LaunchCase{"restore_image_as_large_as_the_card",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(kCard, 3)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{confirmRestore('E')}; },
                   [](LaunchTest& f) {
                       expectStarted(f, TIMER_RESTORE, "Writing...", IDR_AVI_RESTORE);
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_RESTORE);
                       f.FinishJob();
                       EXPECT_EQ(f.Card(1), patternBytes(kCard, 3));
                   }},
        // Only a file with bytes in it is an image; anything else is refused
        // before the card is opened.
        LaunchCase{"restore_from_a_directory",
                   [](LaunchTest& f) {
                       std::filesystem::create_directory(f.Host("sub"));
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\sub");
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"restore_from_a_fifo",
                   [](LaunchTest& f) {
                       ASSERT_EQ(::mkfifo(f.Host("fifo").c_str(), 0600), 0);
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\fifo");
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"restore_from_an_empty_file",
                   [](LaunchTest& f) { f.WriteHost({}); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"restore_device_not_opened",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       f.world->AddFault(Fault{drivePath(1), Op::Open, f.DriveOpens() + 1});
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       f.QuitAndExpect({}, true);
                   }},
        LaunchCase{"restore_lock_refused",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       f.world->SetInUse(1, true);
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kInUse}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       f.QuitAndExpect({}, true);
                   }},
        LaunchCase{"restore_without_a_worker",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       g_job.m_hRestoreThread = (HANDLE)0x5EED;
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       g_job.m_hRestoreThread = nullptr;
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       EXPECT_EQ(f.Card(1)[600], patternBytes(kCard, 1)[600]) << "nothing written";
                       f.QuitAndExpect({}, true);
                   }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LaunchPaths, FreeSpaceIsAskedOfTheLetterOrOfTheHoldingFolder) {
    struct Case {
        const char* path;
        const char* root;
    };
    const Case cases[] = {
        {"C:\\Drive.bin", "C:\\"}, {"e:\\a\\b\\img.bin", "e:\\"}, {"/tmp/cards/img.bin", "/tmp/cards"},
        {"/img.bin", "/"},         {"img.bin", "."},              {"C:img.bin", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(FreeSpaceRoot(c.path), c.root) << c.path;
}

// ---- whole jobs -----------------------------------------------------------------------

TEST_F(JobsTest, ABackupShowsEachPhaseAndEndsWithTheCardsBytes) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    // The third chunk of each pass waits: two chunks are done then. The
    // copy counts what reached the file, which is written behind the card:
    // the worker gets there once it waits for the held write. The
    // comparison counts on the card's side: the third read of its pass.
    const int chunks = (int)((kCard + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE);
    Gate& copying = GateAt(kNewImage, Op::Write, 3);
    Gate& comparing = GateAt(drivePath(1), Op::Read, chunks + 3);
    fwtest::Click(dlg, IDC_BACKUP);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading...");
    EXPECT_EQ(fwtest::Text(dlg, IDC_PERCENT), "0");

    copying.AwaitReached();
    for (int waited = 0; g_job.m_dwReadRemaining.load() != 205312 && waited < 10000; ++waited) Sleep(1);
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    // 307,712 bytes with 205,312 left: (307 - 205) * 100 / 307.
    EXPECT_EQ(Percent(), 33);
    EXPECT_EQ(fwtest::ProgressPosition(dlg, IDC_PROGRESS), 33);
    auto clip = fwtest::AnimationState(dlg, IDC_ANIMATION);
    EXPECT_EQ(clip.clip, (UINT)IDR_AVI_BACKUP);
    EXPECT_TRUE(clip.playing);
    copying.open = true;

    comparing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Comparing...");
    EXPECT_FALSE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
    EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(Percent(), 33) << "the comparison counts from 0 again";
    EXPECT_TRUE(Shown().empty());
    comparing.open = true;

    WaitWorker();
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(fwtest::ProgressPosition(dlg, IDC_PROGRESS), 100);
    EXPECT_EQ(Shown(), std::vector<Box>{kEject});
    EXPECT_EQ(HostFile(), Card(1));
    clip = fwtest::AnimationState(dlg, IDC_ANIMATION);
    EXPECT_EQ(clip.clip, 0u) << "closed";
    EXPECT_FALSE(clip.playing);
    EXPECT_FALSE(AnyTimer());
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE);
    ExpectJobLook(true);
    // Quit now ends without a question.
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(JobsTest, ARestoreOfAShorterImageCountsOverTheImage) {
    AddCard(1, 'E', kCard, 1);
    const auto cardBefore = Card(1);
    const auto image = patternBytes(3 * TRANSFER_CHUNK_SIZE, 9);
    WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    Gate& writing = GateAt(drivePath(1), Op::Write, 2);
    fwtest::Click(dlg, IDC_RESTORE);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing...");
    writing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    // Over the image's 153,600 bytes with 102,400 left, not over the card.
    EXPECT_EQ(Percent(), 33);
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, (UINT)IDR_AVI_RESTORE);
    EXPECT_TRUE(fwtest::AnimationState(dlg, IDC_ANIMATION).playing);
    writing.open = true;
    WaitWorker();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kEject}));
    auto card = Card(1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin()));
    EXPECT_TRUE(std::equal(card.begin() + (long)image.size(), card.end(), cardBefore.begin() + (long)image.size()))
        << "the rest of the card is untouched";
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, 0u);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(HostFile(), image) << "the image is kept";
}

struct FailureCase {
    const char* name;
    int button;
    std::function<void(JobsTest&, platform::sim::SimWorld&)> fault;
    const char* status;
    std::vector<Box> boxes;  // after the launch's own
    bool imageKept;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public JobsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, IsShownReportedAndCleanedUp) {
    const FailureCase& c = GetParam();
    AddCard(1, 'E');
    if (c.button == IDC_RESTORE) WriteHost(patternBytes(kCard, 3));
    CCorvaneDlg& dlg = OpenDialog();
    c.fault(*this, *world);
    fwtest::Click(dlg, c.button);
    FinishJob();
    std::vector<Box> expected = c.boxes;
    if (c.button == IDC_RESTORE) expected.insert(expected.begin(), confirmRestore('E'));
    EXPECT_EQ(Shown(), expected);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), c.status);
    EXPECT_EQ(std::filesystem::exists(Host()), c.imageKept);
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, 0u);
    EXPECT_FALSE(AnyTimer());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, FailureTest,
    ::testing::Values(
        FailureCase{"backup_read_phase",
                    IDC_BACKUP,
                    [](JobsTest&, platform::sim::SimWorld& w) {
                        // Drive list and size probe never read the card's data chunks.
                        w.AddFault(Fault{drivePath(1), Op::Read, w.Calls(drivePath(1), Op::Read) + 2});
                    },
                    "Read Error.",
                    {kBackupFailed, kEject},
                    false},
        FailureCase{"backup_comparison_phase",
                    IDC_BACKUP,
                    [](JobsTest&, platform::sim::SimWorld& w) {
                        w.AddFlip(FlipOnRead{kNewImage, 3 * TRANSFER_CHUNK_SIZE + 5, 1, 0x40});
                    },
                    "Read Error.",
                    {kBackupFailed, kEject},
                    false},
        FailureCase{"restore_image_not_opened_by_the_worker",
                    IDC_RESTORE,
                    [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{kImage, Op::Open, 3}); },
                    "Write Error.",
                    {fromWorker(kRestoreFailed), kRestoreFailed, kEject},
                    true},
        FailureCase{"restore_write",
                    IDC_RESTORE,
                    [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{drivePath(1), Op::Write, 2}); },
                    "Write Error.",
                    {kRestoreFailed, kEject},
                    true},
        // The card's cache would not give up what it holds: nothing is done.
        FailureCase{"restore_card_flush",
                    IDC_RESTORE,
                    [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{drivePath(1), Op::Flush, 1}); },
                    "Write Error.",
                    {kRestoreFailed, kEject},
                    true},
        FailureCase{"restore_read_back",
                    IDC_RESTORE,
                    [](JobsTest&, platform::sim::SimWorld& w) {
                        w.AddFlip(FlipOnRead{drivePath(1), 2 * TRANSFER_CHUNK_SIZE + 9, 1, 0x01});
                    },
                    "Write Error.",
                    {kRestoreFailed, kEject},
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- progress arithmetic ---------------------------------------------------------------

TEST(JobPercentTable, WholePercentsOfTheRemainingThousands) {
    struct Case {
        ULONGLONG total, remaining;
        int percent;
    };
    const Case cases[] = {
        {1000000, 1000000, 0}, {1000000, 999999, 0}, {1000000, 999, 100}, {1000000, 500000, 50},
        {2500, 1400, 50},      {2500, 2500, 0},      {999, 999, 0},       {999, 1, 0},
        {0, 0, 0},             {1000, 999, 100},     {6000000000ull, 3000000000ull, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(JobPercent(c.total, c.remaining), c.percent) << c.total << "/" << c.remaining;
}

TEST_F(JobsTest, AJobBelowAThousandBytesShows0ThenAnd100AtTheEnd) {
    AddCard(1, 'E');
    WriteHost(patternBytes(700, 6));
    CCorvaneDlg& dlg = OpenDialog();
    Gate& writing = GateAt(drivePath(1), Op::Write, 1);
    fwtest::Click(dlg, IDC_RESTORE);
    writing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    EXPECT_EQ(Percent(), 0);
    writing.open = true;
    WaitWorker();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
}

TEST_F(JobsTest, AnotherTimerIdChangesNothing) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    Gate& copying = GateAt(kNewImage, Op::Write, 3);
    fwtest::Click(dlg, IDC_BACKUP);
    copying.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    const auto before = fwtest::Controls(dlg);
    g_job.m_dwReadRemaining = 0;  // even a finished count is not this timer's
    for (UINT_PTR id : {3u, 7u, 1000u}) fwtest::FireTimer(dlg, id);
    EXPECT_EQ(fwtest::Controls(dlg), before);
    EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_BACKUP);
    EXPECT_TRUE(Shown().empty());
    SetEvent(g_job.m_hStopEvent);
}

// ---- Quit -------------------------------------------------------------------------------

struct QuitCase {
    const char* name;
    int button;  // 0: no job
    Op gateOp;
    bool gateOnCard;
    int gateCall;
    bool toComparison;  // hand over to the comparison first
    int answer;
    std::vector<Box> boxes;  // from Quit on
    bool ended;
    bool imageKept;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitTest : public JobsTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitTest, AsksStopsAndCleansUp) {
    const QuitCase& c = GetParam();
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 3);
    if (c.button == IDC_RESTORE) WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    Gate* gate = nullptr;
    if (c.button) {
        gate = &GateAt(c.gateOnCard ? drivePath(1) : c.button == IDC_BACKUP ? kNewImage : kImage, c.gateOp, c.gateCall);
        fwtest::Click(dlg, c.button);
        gate->AwaitReached();
        if (c.toComparison) {
            // The read phase is done once the worker waits in the comparison.
            fwtest::FireTimer(dlg, TIMER_BACKUP);
            ASSERT_TRUE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
        }
    }
    const size_t launchBoxes = Shown().size();
    answers.push_back(c.answer);
    fwtest::Click(dlg, IDC_QUIT);
    auto all = Shown();
    EXPECT_EQ(std::vector<Box>(all.begin() + (long)launchBoxes, all.end()), c.boxes);
    EXPECT_EQ(fwtest::Ended(dlg), c.ended);
    if (c.ended) {
        EXPECT_EQ(fwtest::Result(dlg), IDCANCEL);
        if (c.button) {
            EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr) << "waited for";
            EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
            EXPECT_FALSE(world->DriveLocked(1)) << "released";
            EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE) << "closed";
            EXPECT_FALSE(AnyTimer());
            EXPECT_EQ(g_pDiskLayout, nullptr);
        }
        EXPECT_EQ(std::filesystem::exists(Host()), c.imageKept);
        if (c.button == IDC_RESTORE) {
            EXPECT_EQ(HostFile(), image);
        }
    } else {
        // Declined: the job goes on to its normal end.
        EXPECT_EQ(g_job.m_bQuitting.load(), 0);
        gate->open = true;
        FinishJob();
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
        EXPECT_EQ(HostFile(), Card(1));
        EXPECT_EQ(Shown().back(), kEject);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitTest,
    ::testing::Values(QuitCase{"no_job", 0, Op::Read, false, 0, false, IDYES, {}, true, false},
                      QuitCase{"backup_answered_no", IDC_BACKUP, Op::Write, false, 3, false, IDNO, {kStopBackup},
                               false, true},
                      QuitCase{"backup_read_phase_yes", IDC_BACKUP, Op::Write, false, 3, false, IDYES,
                               {kStopBackup}, true, false},
                      QuitCase{"backup_comparison_phase_yes", IDC_BACKUP, Op::Read, false, 3, true, IDYES,
                               {kStopBackup}, true, false},
                      QuitCase{"restore_yes", IDC_RESTORE, Op::Write, true, 3, false, IDYES, {kStopRestore}, true,
                               true}),
    [](const auto& p) { return std::string(p.param.name); });

// A job that ends while Quit asks is ended once, by its completion.
TEST_F(JobsTest, ABackupThatFinishesWhileQuitAsksIsKeptAndReleasedOnce) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    Gate& comparing = GateAt(kNewImage, Op::Read, 3);
    fwtest::Click(dlg, IDC_BACKUP);
    comparing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    int controlsAfterCompletion = -1;
    quitHooks.push_back([&] {
        comparing.open = true;
        WaitWorker();
        fwtest::FireTimer(dlg, TIMER_VERIFY);  // the completion, with its eject notice
        controlsAfterCompletion = world->Calls(drivePath(1), Op::Control);
    });
    answers = {IDYES, IDOK};
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_EQ(Shown(), (std::vector<Box>{kStopBackup, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controlsAfterCompletion) << "released twice";
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(HostFile(), Card(1)) << "a verified image is never deleted";
    EXPECT_FALSE(world->DriveLocked(1));
}

TEST_F(JobsTest, ARestoreThatFinishesWhileQuitAsksIsReleasedOnce) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 3);
    WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    Gate& writing = GateAt(drivePath(1), Op::Write, 3);
    fwtest::Click(dlg, IDC_RESTORE);
    writing.AwaitReached();
    int controlsAfterCompletion = -1;
    quitHooks.push_back([&] {
        writing.open = true;
        WaitWorker();
        fwtest::FireTimer(dlg, TIMER_RESTORE);
        controlsAfterCompletion = world->Calls(drivePath(1), Op::Control);
    });
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kStopRestore, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controlsAfterCompletion);
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(Card(1), image);
    EXPECT_EQ(HostFile(), image);
}

TEST_F(JobsTest, AReadPhaseThatEndsWhileQuitAsksGoesOnAfterANo) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    Gate& copying = GateAt(kNewImage, Op::Write, 3);
    fwtest::Click(dlg, IDC_BACKUP);
    copying.AwaitReached();
    quitHooks.push_back([&] {
        copying.open = true;
        WaitWorker();  // read and comparison both done
        fwtest::FireTimer(dlg, TIMER_BACKUP);
        // The hand-over waits while the question is up.
        EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
        EXPECT_FALSE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading...");
    });
    answers = {IDNO};
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_FALSE(fwtest::Ended(dlg));
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Comparing...");
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(Shown(), (std::vector<Box>{kStopBackup, kEject}));
    EXPECT_EQ(HostFile(), Card(1));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, 0u);
}

// The real Qt boxes: the worker's own error box appears while Quit waits for
// that worker, is answered, and the program ends. The restore's worker opens
// the image after the launch has resolved it twice.
TEST_F(JobsTest, AWorkersBoxWhileQuitWaitsDoesNotDeadlock) {
    AddCard(1, 'E');
    const std::vector<BYTE> card = Card(1);
    WriteHost(patternBytes(kSmallCard, 9));
    CCorvaneDlg& dlg = OpenDialog();
    Gate& opening = GateAt(kImage, Op::Open, 3);
    world->AddFault(Fault{kImage, Op::Open, 3});
    fwtest::Click(dlg, IDC_RESTORE);
    opening.AwaitReached();
    qtfw::InstallQtBackend();

    std::vector<std::pair<std::string, bool>> seen;  // text, with an owner
    bool answeredQuit = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answeredQuit) opening.open = true;  // only once Quit waits
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            const std::string text = box->text().toStdString();
            seen.push_back({text, box->parentWidget() != nullptr});
            if (text == kStopRestore.text) {
                box->button(QMessageBox::Yes)->click();
                answeredQuit = true;
            } else {
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
    });
    poll.start();
    fwtest::Click(dlg, IDC_QUIT);
    poll.stop();
    EXPECT_TRUE(fwtest::Ended(dlg));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(kStopRestore.text, true));
    // The worker's box belongs to the dialog, without being modal to it.
    EXPECT_EQ(seen[1], std::make_pair(kRestoreFailed.text, true));
    EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(Card(1), card) << "nothing written";
}

// ---- the old image survives until the new one is verified -------------------------------

// The folder's files and their bytes.
std::map<std::string, std::vector<BYTE>> folderFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<BYTE>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

struct OverwriteCase {
    const char* name;
    std::function<void(JobsTest&, platform::sim::SimWorld&)> arrange;  // after the dialog is open
    bool quit;       // Quit, answered Yes, while the worker waits in its read phase
    bool replaced;   // the backup came through and the old image gave way to it
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwriteTest : public JobsTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, TheOldImageStaysUntilTheNewOneIsVerified) {
    const OverwriteCase& c = GetParam();
    AddCard(1, 'E');
    const auto old = patternBytes(3000, 8);
    WriteHost(old);
    CCorvaneDlg& dlg = OpenDialog();
    if (c.arrange) c.arrange(*this, *world);
    answers.push_back(IDYES);  // "Specified file already exists. Do you overwrite?"
    if (c.quit) {
        Gate& reading = GateAt(drivePath(1), Op::Read, 3);
        fwtest::Click(dlg, IDC_BACKUP);
        reading.AwaitReached();
        EXPECT_EQ(HostFile(), old) << "while the backup runs";
        answers.push_back(IDYES);  // stop the backup
        fwtest::Click(dlg, IDC_QUIT);
        EXPECT_TRUE(fwtest::Ended(dlg));
        EXPECT_FALSE(world->DriveLocked(1));
    } else {
        fwtest::Click(dlg, IDC_BACKUP);
        FinishJob();
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
        EXPECT_FALSE(world->DriveLocked(1));
    }
    const auto files = folderFiles(folder);
    ASSERT_EQ(files.size(), 1u) << "only the image is left in its folder";
    EXPECT_EQ(files.begin()->first, "Drive.bin");
    EXPECT_EQ(HostFile(), c.replaced ? Card(1) : old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"verified", nullptr, false, true},
        OverwriteCase{"card_in_use",
                      [](JobsTest&, platform::sim::SimWorld& w) { w.SetInUse(1, true); }, false, false},
        OverwriteCase{"read_error_in_a_middle_chunk",
                      [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{drivePath(1), Op::Read, 4, ERROR_CRC}); },
                      false, false},
        OverwriteCase{"comparison_mismatch",
                      [](JobsTest&, platform::sim::SimWorld& w) {
                          w.AddFlip(FlipOnRead{drivePath(1), 2 * TRANSFER_CHUNK_SIZE + 9, 2, 0x01});
                      },
                      false, false},
        OverwriteCase{"the_new_name_not_given",
                      [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{kNewImage, Op::Rename, 1}); }, false,
                      false},
        // A write that takes part of its bytes goes on with the rest; a
        // disk that is full then says so.
        OverwriteCase{"a_short_write_on_a_full_disk", [](JobsTest&, platform::sim::SimWorld& w) {
                          w.AddShortWrite(platform::sim::ShortWrite{kNewImage, 2, 100});
                          w.AddFault(Fault{kNewImage, Op::Write, 3, ERROR_DISK_FULL});
                      },
                      false, false},
        OverwriteCase{"stopped_by_quit", nullptr, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A link where the image goes is never written through: the program runs as
// root, and a link planted in a shared folder would send the card anywhere.
TEST_F(JobsTest, ALinkAsTheImageIsReplacedNeverWrittenThrough) {
    AddCard(1, 'E');
    const auto target = patternBytes(5000, 6);
    WriteHost(target, "target.bin");
    struct Case {
        const char* what;
        std::string pointsTo;
        bool refused;
    } cases[] = {
        {"a regular file", Host("target.bin").string(), false},
        {"a missing file", Host("missing.bin").string(), true},
        {"a device", "/dev/null", true},
        {"a folder", folder.string(), true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Host());
        std::filesystem::create_symlink(c.pointsTo, Host());
        CCorvaneDlg& dlg = OpenDialog();
        boxes.clear();
        fwtest::Click(dlg, IDC_BACKUP);
        FinishJob();
        EXPECT_EQ(HostFile("target.bin"), target) << c.what;
        EXPECT_FALSE(std::filesystem::exists(Host("missing.bin"))) << c.what;
        if (c.refused) {
            EXPECT_EQ(Shown(), (std::vector<Box>{kCannotCreate})) << c.what;
            EXPECT_TRUE(std::filesystem::is_symlink(Host())) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::is_symlink(Host())) << c.what << ": the link itself is replaced";
            EXPECT_EQ(HostFile(), Card(1)) << c.what;
        }
        fwtest::Close(dlg);
        dialog.reset();
    }
}

// ---- Quit with a worker's box up, on real Qt boxes ---------------------------------------

// The worker's box shows first; Quit is clicked while it is up. The box
// stays answerable while Quit waits for that very worker, and once it is
// answered the program ends with the card let go.
TEST_F(JobsTest, QuitWhileAWorkersBoxIsUpEndsOnceItIsAnswered) {
    AddCard(1, 'E');
    const std::vector<BYTE> card = Card(1);
    WriteHost(patternBytes(kSmallCard, 9));
    CCorvaneDlg& dlg = OpenDialog();
    // The worker waits at its open until the real boxes are in place.
    Gate& opening = GateAt(kImage, Op::Open, 3);
    world->AddFault(Fault{kImage, Op::Open, 3});
    fwtest::Click(dlg, IDC_RESTORE);
    opening.AwaitReached();
    qtfw::InstallQtBackend();
    opening.open = true;

    auto visibleBox = [](const std::string& text) -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->text().toStdString() == text) return box;
        }
        return nullptr;
    };
    // The worker's box is up (within 30 seconds: the worker gets there in
    // its own time); nothing has answered it.
    for (int waited = 0; waited < 3000 && !visibleBox(kRestoreFailed.text); ++waited) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        Sleep(10);
    }
    ASSERT_NE(visibleBox(kRestoreFailed.text), nullptr) << "the worker's box never showed";

    bool quitAnswered = false, workerAnswered = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* question = visibleBox(kStopRestore.text)) {
            question->button(QMessageBox::Yes)->click();
            quitAnswered = true;
        } else if (quitAnswered && !workerAnswered) {
            // Quit now waits for the worker, which waits for its box.
            if (QMessageBox* box = visibleBox(kRestoreFailed.text)) {
                box->button(QMessageBox::Ok)->click();
                workerAnswered = true;
            }
        }
    });
    poll.start();
    fwtest::Click(dlg, IDC_QUIT);
    poll.stop();
    EXPECT_TRUE(quitAnswered);
    EXPECT_TRUE(workerAnswered);
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(fwtest::Result(dlg), IDCANCEL);
    EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
    EXPECT_FALSE(world->DriveLocked(1)) << "the card is let go";
    EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Card(1), card) << "nothing written";
}

// ---- what killed jobs leave, and what others hold --------------------------------------

// A backup's new file is held by its job from its creation to its rename. So
// what a killed backup left beside the image, held by nobody, goes at the
// next backup, a hundred of them included; a file another running job holds
// (another process) stays with its bytes, whether this backup fails or not.
TEST_F(JobsTest, LeftoversGoAndAFileAnotherJobHoldsStays) {
    AddCard(1, 'E');
    for (int n = 0; n < 100; ++n) WriteHost(patternBytes(512, (unsigned)n), "~corvane" + std::to_string(n) + ".tmp");
    const std::string held = Host("~corvane7.tmp").string();
    const auto heldBytes = HostFile("~corvane7.tmp");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const int fd = ::open(held.c_str(), O_RDWR);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
            const char c = 1;
            if (::write(ready[1], &c, 1) == 1) ::pause();
        }
        ::_exit(1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other process holds nothing";
    ::close(ready[0]);
    ::close(ready[1]);

    // The first backup fails its comparison, the second goes through.
    world->AddFlip(FlipOnRead{kNewImage, 5, 1, 0x40});
    CCorvaneDlg& first = OpenDialog();
    fwtest::Click(first, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(fwtest::Text(first, IDC_STATUS), "Read Error.");
    auto files = folderFiles(folder);
    EXPECT_EQ(files.size(), 1u) << "leftovers stayed, or the failed job's file";
    EXPECT_EQ(files["~corvane7.tmp"], heldBytes);
    fwtest::Close(first);
    dialog.reset();

    CCorvaneDlg& second = OpenDialog();
    fwtest::Click(second, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(fwtest::Text(second, IDC_STATUS), "Reading is completed.");
    files = folderFiles(folder);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["Drive.bin"], Card(1));
    EXPECT_EQ(files["~corvane7.tmp"], heldBytes);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// ---- every I/O call of a job fails in turn ----------------------------------------------

// In the way SQLite tests its I/O: the nth call of the job (any open, read,
// write, seek, flush, rename, delete, lock or device control, on the card or
// on the files) fails, for n = 1, 2, 3, ... until the job runs through. Each
// run ends in success with the right bytes or in a clean failure.
class SweepTest : public JobsTest {
protected:
    struct Run {
        bool faultHit;
        std::string status;
        std::vector<Box> boxes;
    };
    Run RunWithFault(int button, int n) {
        {
            std::lock_guard<std::mutex> guard(boxLock);
            boxes.clear();  // of the dialogs before
        }
        CCorvaneDlg& dlg = OpenDialog();
        const size_t before = Shown().size();
        // Requests of two chunks: more of them than the image's ring holds,
        // the last one a sector, and the image's thread at work beside the
        // card's, so that a fault meets either side at any point.
        g_job.m_dwRequestSize = 2 * TRANSFER_CHUNK_SIZE;
        world->FailNthCallFromNow(n);
        fwtest::Click(dlg, button);
        FinishJob();
        Run run{world->CallsSinceArmed() >= n, fwtest::Text(dlg, IDC_STATUS), {}};
        world->FailNthCallFromNow(0);
        auto all = Shown();
        run.boxes.assign(all.begin() + (long)before, all.end());
        // Released and closed, nothing running, no job.
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE) << n;
        EXPECT_FALSE(world->DriveLocked(1)) << n;
        EXPECT_TRUE(g_job.m_hDevice == nullptr || g_job.m_hDevice == INVALID_HANDLE_VALUE) << n;
        EXPECT_FALSE(AnyTimer()) << n;
        EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr) << n;
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr) << n;
        // Every box at most once.
        for (size_t i = 0; i < run.boxes.size(); ++i)
            for (size_t j = i + 1; j < run.boxes.size(); ++j) EXPECT_FALSE(run.boxes[i] == run.boxes[j]) << n;
        fwtest::Close(dlg);
        dialog.reset();
        return run;
    }
    // A failure is told: by a box of the launch, or by the completion's.
    static void ExpectToldAsFailed(const Run& run, const Box& failed, int n) {
        const bool told = std::any_of(run.boxes.begin(), run.boxes.end(), [&](const Box& b) {
            return b.text == failed.text || b == kInUse || b == kCannotCreate || b == kNotFound || b == kDiskFull;
        });
        EXPECT_TRUE(told) << n << ": a failure nobody was told of";
    }
};

TEST_F(SweepTest, ABackupOverAnOldImage) {
    AddCard(1, 'E');
    const auto old = patternBytes(3000, 8);
    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 400) << "the job never ran through";
        WriteHost(old);
        answers.clear();
        answers.push_back(IDYES);  // overwrite
        const Run run = RunWithFault(IDC_BACKUP, n);
        const auto files = folderFiles(folder);
        ASSERT_EQ(files.size(), 1u) << n << ": only the image is left in its folder";
        if (run.status == "Reading is completed.") {
            EXPECT_EQ(HostFile(), Card(1)) << n << ": a backup shown as done is the card, whole";
        } else {
            EXPECT_EQ(HostFile(), old) << n << ": the old image is lost";
            ExpectToldAsFailed(run, kBackupFailed, n);
        }
        if (!run.faultHit) {
            EXPECT_EQ(run.status, "Reading is completed.") << "the run without a fault";
            break;
        }
    }
    EXPECT_GT(n, 20) << "the sweep reached too few calls to mean anything";
}

TEST_F(SweepTest, ARestore) {
    const auto image = patternBytes(kCard, 5);
    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 400) << "the job never ran through";
        AddCard(1, 'E', kCard, 1);
        WriteHost(image);
        answers.clear();
        const Run run = RunWithFault(IDC_RESTORE, n);
        EXPECT_EQ(HostFile(), image) << n << ": a restore never changes its image";
        EXPECT_EQ(folderFiles(folder).size(), 1u) << n;
        if (run.status == "Writing is completed.")
            EXPECT_EQ(Card(1), image) << n << ": a restore shown as done is the image, whole";
        else
            ExpectToldAsFailed(run, kRestoreFailed, n);
        if (!run.faultHit) {
            EXPECT_EQ(run.status, "Writing is completed.") << "the run without a fault";
            break;
        }
    }
    EXPECT_GT(n, 20);
}

// ---- raw disks under Windows' rules ------------------------------------------------------

// The simulation as Windows treats raw disks: a card's volumes are mounted,
// the whole disk cannot be written where a mounted volume lies unless that
// volume is locked, every raw transfer is whole sectors, and the geometry
// may count fewer bytes than the disk holds.
class WindowsDiskTest : public JobsTest {
protected:
    void SetUp() override {
        JobsTest::SetUp();
        world->UseWindowsDiskRules();
    }
    // A card of bytes, with volumes at the given extents.
    void AddWindowsCard(ULONGLONG bytes, std::vector<char> letters, std::vector<platform::sim::VolumeExtent> extents,
                        DWORD sector = 512, std::vector<char> busy = {}) {
        CardSpec spec;
        spec.letters = std::move(letters);
        spec.extents = std::move(extents);
        spec.busyVolumes = std::move(busy);
        spec.bytesPerSector = sector;
        spec.storage = MemoryStorage(bytes);
        auto data = patternBytes(bytes, 1);
        spec.storage->Write(0, data.data(), data.size());
        world->AddDrive(1, spec);
    }
};

TEST_F(WindowsDiskTest, ARestoreLocksAndDismountsTheCardsVolumesForTheJobOnly) {
    const ULONGLONG half = 3 * TRANSFER_CHUNK_SIZE;
    for (int volumes : {1, 2}) {
        SCOPED_TRACE(volumes);
        if (volumes == 1)
            AddWindowsCard(kCard, {'E'}, {{2 * TRANSFER_CHUNK_SIZE, kCard - 2 * TRANSFER_CHUNK_SIZE}});
        else
            AddWindowsCard(kCard, {'E', 'F'}, {{1024, half - 1024}, {half, kCard - half}});
        const auto image = patternBytes(kCard, 6);
        WriteHost(image);
        CCorvaneDlg& dlg = OpenDialog();
        fwtest::Click(dlg, IDC_RESTORE);
        FinishJob();
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
        EXPECT_EQ(Card(1), image);
        for (char letter : std::string(volumes == 1 ? "E" : "EF")) {
            EXPECT_FALSE(world->VolumeLocked(letter)) << letter << " is let go with the card";
            EXPECT_TRUE(world->VolumeMounted(letter)) << letter;
        }
        EXPECT_FALSE(world->DriveLocked(1));
        fwtest::Close(dlg);
        dialog.reset();
    }
}

// While the job runs, each volume of the card is locked and dismounted.
TEST_F(WindowsDiskTest, TheVolumesAreLockedAndDismountedWhileTheJobRuns) {
    const ULONGLONG half = 3 * TRANSFER_CHUNK_SIZE;
    AddWindowsCard(kCard, {'E', 'F'}, {{1024, half - 1024}, {half, kCard - half}});
    AddCard(2, 'G', kCard, 2);  // another card: its volume is never touched
    WriteHost(patternBytes(kCard, 6));
    CCorvaneDlg& dlg = OpenDialog();
    // Looked at from the image's second read.
    std::atomic<bool> looked{false};
    std::atomic<bool> sawLocked{false}, sawDismounted{false}, otherUntouched{false};
    world->AtCall(kImage, Op::Read, 2, [&] { looked = true; });
    fwtest::Click(dlg, IDC_RESTORE);
    for (int waited = 0; waited < 10000 && !looked.load(); ++waited) Sleep(1);
    ASSERT_TRUE(looked.load()) << "the restore never read its second chunk";
    sawLocked = world->VolumeLocked('E') && world->VolumeLocked('F');
    sawDismounted = !world->VolumeMounted('E') && !world->VolumeMounted('F');
    otherUntouched = !world->VolumeLocked('G') && world->VolumeMounted('G');
    FinishJob();
    EXPECT_TRUE(sawLocked);
    EXPECT_TRUE(sawDismounted);
    EXPECT_TRUE(otherUntouched);
    EXPECT_FALSE(world->VolumeLocked('E'));
    EXPECT_FALSE(world->VolumeLocked('F'));
}

TEST_F(WindowsDiskTest, AVolumeHeldOpenElsewhereMeansTheCardIsInUse) {
    const ULONGLONG half = 3 * TRANSFER_CHUNK_SIZE;
    AddWindowsCard(kCard, {'E', 'F'}, {{1024, half - 1024}, {half, kCard - half}}, 512, {'F'});
    const auto card = Card(1);
    WriteHost(patternBytes(kCard, 6));
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::Click(dlg, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kInUse}));
    EXPECT_EQ(Card(1), card) << "no byte written";
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);
    EXPECT_FALSE(world->VolumeLocked('E')) << "the volume locked before is let go";
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
}

// The geometry counts whole cylinders of 255 x 63 sectors; the card holds
// 1000 sectors more. The backup copies every byte, and the size shown is
// the card's.
// A drive that says it is fixed when the job starts is no card, whatever
// the list saw; a card swapped mid-job gets nothing more once it is in.
TEST_F(WindowsDiskTest, NoCardAtTheStartOrAnotherCardMidJobFailsTheJob) {
    struct Case {
        const char* what;
        UINT button;
        std::function<void(platform::sim::SimWorld&)> change;  // after the list was made
        int writesAtMost;
        const char* status;
        Box failed;
    };
    const Case cases[] = {
        {"fixed at the restore's start", IDC_RESTORE, [](platform::sim::SimWorld& w) { w.SetRemovable(1, false); }, 0,
         "", kRestoreFailed},
        {"fixed at the backup's start", IDC_BACKUP, [](platform::sim::SimWorld& w) { w.SetRemovable(1, false); }, 0,
         "", kBackupFailed},
        // At the second read-back: the second request was written before the
        // swap, the third never is.
        {"swapped during the restore", IDC_RESTORE,
         [](platform::sim::SimWorld& w) { w.SwapAt(1, Op::Read, 2); }, 2, "Write Error.", kRestoreFailed},
        {"swapped during the backup", IDC_BACKUP, [](platform::sim::SimWorld& w) { w.SwapAt(1, Op::Read, 2); }, 0,
         "Read Error.", kBackupFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddWindowsCard(kCard, {'E'}, {{0, kCard}});
        const auto before = Card(1);
        WriteHost(patternBytes(kCard, 6));
        const auto image = HostFile();
        CCorvaneDlg& dlg = OpenDialog();
        c.change(*world);
        boxes.clear();
        fwtest::Click(dlg, c.button);
        FinishJob();
        if (c.status[0]) {
            EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), c.status);
        }
        const auto shown = Shown();
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.failed), shown.end());
        EXPECT_LE(world->Calls(drivePath(1), Op::Write), c.writesAtMost);
        if (c.writesAtMost == 0) {
            EXPECT_EQ(Card(1), before);
        }
        EXPECT_EQ(HostFile(), image) << "the image changed";
        EXPECT_FALSE(world->DriveLocked(1));
        fwtest::Close(dlg);
        dialog.reset();
        world = std::make_shared<platform::sim::SimWorld>();
        platform::SetBackend(world);
        world->MapFolder('C', folder.string());
        world->UseWindowsDiskRules();
    }
}

TEST_F(WindowsDiskTest, ABackupCopiesTheSectorsPastTheLastWholeCylinder) {
    const ULONGLONG cylinder = 255ull * 63 * 512;
    const ULONGLONG bytes = 2 * cylinder + 1000 * 512;
    CardSpec spec;
    spec.letters = {'E'};
    spec.geometry = platform::sim::Geometry{2, 255, 63, 512};
    spec.storage = MemoryStorage(bytes);
    const auto data = patternBytes(bytes, 4);
    spec.storage->Write(0, data.data(), data.size());
    world->AddDrive(1, spec);
    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), bytes);
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "16.18MB");
    fwtest::Click(dlg, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(HostFile(), data);
}

// Raw disks take whole sectors: an image whose end is no whole sector has
// its last piece laid over the card's own bytes of that sector; cards of
// 4096-byte sectors go in chunks of whole sectors.
TEST_F(WindowsDiskTest, WholeSectorsOnRawDisks) {
    struct Case {
        const char* what;
        DWORD sector;
        ULONGLONG card, image;
    } cases[] = {
        {"an image ending inside a sector", 512, kCard, kCard - 100},
        {"4096-byte sectors", 4096, 80 * 4096, 80 * 4096},
        {"4096-byte sectors, an image ending inside one", 4096, 80 * 4096, 70 * 4096 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddWindowsCard(c.card, {'E'}, {{c.sector, c.card - c.sector}}, c.sector);
        const auto before = Card(1, c.card);
        const auto image = patternBytes((size_t)c.image, 7);
        WriteHost(image);
        CCorvaneDlg& dlg = OpenDialog();
        fwtest::Click(dlg, IDC_RESTORE);
        FinishJob();
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
        auto expected = before;
        std::copy(image.begin(), image.end(), expected.begin());
        EXPECT_EQ(Card(1, c.card), expected);
        fwtest::Close(dlg);
        dialog.reset();

        // And back: the card whole into an image.
        std::filesystem::remove(Host());
        CCorvaneDlg& again = OpenDialog();
        fwtest::Click(again, IDC_BACKUP);
        FinishJob();
        EXPECT_EQ(fwtest::Text(again, IDC_STATUS), "Reading is completed.");
        EXPECT_EQ(HostFile(), expected);
        fwtest::Close(again);
        dialog.reset();
    }
}

// ---- on the Linux backend over a made-up machine ----------------------------------------

// The system on sda, a USB stick (sdb), the card (sdc) and a fixed data disk
// (sdd): the stick is pulled after the drive list was made.
class LinuxJobsTest : public JobsTest {
protected:
    void SetUp() override {
        JobsTest::SetUp();
        m.AddDisk({.name = "sda", .bytes = 4 << 20, .parts = {{1, 2048, 4096}}});
        m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 2048, 64}}});
        m.AddDisk({.name = "sdc", .removable = true});
        m.AddDisk({.name = "sdd"});
        m.MountNode("sda1", "/");
        platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots));
        WriteHost(patternBytes(kCard, 7), "image.bin");
        OpenDialog();
        EXPECT_EQ(fwtest::Items(*dialog, IDC_DRIVE), (std::vector<std::string>{"D Drive", "E Drive"}));
        fwtest::Select(*dialog, IDC_DRIVE, 1);
        fwtest::TypeText(*dialog, IDC_FILE_NAME, Host("image.bin").string());
        fixed = testsupport::readBytes(m.Node("sdd"), 0, 1 << 20);
    }
    testsupport::FakeMachine m;
    std::vector<unsigned char> fixed;
};

TEST_F(LinuxJobsTest, ARestoreAfterAStickIsPulledReachesOnlyTheCard) {
    m.RemoveDisk("sdb");
    fwtest::Click(*dialog, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kEject}));
    const auto image = patternBytes(kCard, 7);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdc"), 0, kCard), std::vector<unsigned char>(image.begin(), image.end()));
    EXPECT_EQ(testsupport::readBytes(m.Node("sdd"), 0, 1 << 20), fixed) << "the fixed disk was written";
}

// The image's letter goes to another volume while the backup runs: the job
// keeps to the folder the launch resolved, and stopping it deletes nothing
// of the other volume, not even files of the same names.
TEST_F(LinuxJobsTest, ALetterThatMovesDuringABackupChangesNothing) {
    const std::string first = m.Folder("first"), second = m.Folder("second");
    m.MountNode("sdb1", first);
    const auto other = patternBytes(4000, 3), otherNew = patternBytes(100, 4);
    std::ofstream(second + "/card.bin", std::ios::binary).write((const char*)other.data(), (std::streamsize)other.size());
    std::ofstream(second + "/~corvane0.tmp", std::ios::binary)
        .write((const char*)otherNew.data(), (std::streamsize)otherNew.size());
    fwtest::TypeText(*dialog, IDC_FILE_NAME, "D:\\card.bin");

    fwtest::Click(*dialog, IDC_BACKUP);
    // D: leaves with the stick, and the next disk to come takes it.
    m.RemoveDisk("sdb");
    m.AddDisk({.name = "sde", .removable = true});
    m.MountNode("sde", second);
    EXPECT_EQ(std::string(g_job.m_szImageFile), first + "/card.bin");
    EXPECT_EQ(std::string(g_job.m_szNewImageFile), first + "/~corvane0.tmp");
    fwtest::Click(*dialog, IDC_QUIT);
    ASSERT_TRUE(fwtest::Ended(*dialog));

    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytesOf(second + "/card.bin"), other);
    EXPECT_EQ(bytesOf(second + "/~corvane0.tmp"), otherNew);
    EXPECT_FALSE(std::filesystem::exists(first + "/~corvane0.tmp")) << "the stopped job's own file is left";
    if (std::filesystem::exists(first + "/card.bin")) {
        // It came through before Quit stopped it.
        EXPECT_EQ(bytesOf(first + "/card.bin").size(), 1u << 20);
    }
}

TEST_F(LinuxJobsTest, ACardPutInSinceTheListWasMadeIsNeverWritten) {
    m.NewMedium("sdc", 9);
    const auto card = testsupport::readBytes(m.Node("sdc"), 0, 1 << 20);
    fwtest::Click(*dialog, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kRestoreFailed}));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdc"), 0, 1 << 20), card);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdd"), 0, 1 << 20), fixed);

    // Refresh lists the new card, and then it is the one the job reaches.
    fwtest::Close(*dialog);
    OpenDialog();
    fwtest::Select(*dialog, IDC_DRIVE, 1);
    fwtest::TypeText(*dialog, IDC_FILE_NAME, Host("image.bin").string());
    fwtest::Click(*dialog, IDC_RESTORE);
    FinishJob();
    const auto image = patternBytes(kCard, 7);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdc"), 0, kCard), std::vector<unsigned char>(image.begin(), image.end()));
}

// ---- on loop devices ----------------------------------------------------------------------

TEST(LoopJobs, BackupOfOneCardThenRestoreOntoAnotherThroughTheDialog) {
    using namespace testsupport;
    SKIP_WITHOUT_LOOP_DEVICES();
    constexpr uint64_t kSize = (4 << 20) + 3 * 512;
    FakeMachine m;
    std::string backing[2];
    std::unique_ptr<LoopDevice> loops[2];
    for (int i = 0; i < 2; ++i) {
        backing[i] = m.root + "/card" + std::to_string(i) + ".raw";
        makeFile(backing[i], kSize, 0);
    }
    auto data = pattern(kSize, 23);
    auto sig = mbr(0xABCD0001, true);
    std::copy(sig.begin() + 440, sig.begin() + 444, data.begin() + 440);
    data[510] = 0x55, data[511] = 0xAA;
    writeBytes(backing[0], 0, data);
    writeBytes(backing[1], 0, mbr(0xABCD0002, true));
    for (int i = 0; i < 2; ++i) {
        loops[i] = std::make_unique<LoopDevice>(backing[i], false);
        ASSERT_TRUE(loops[i]->ok()) << "no loop device could be attached";
    }
    AddLoopCard(m, "sdx", *loops[0], kSize);
    AddLoopCard(m, "sdy", *loops[1], kSize);
    m.Install();

    InstallResources();
    ResetJob();
    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> shown;
    platform::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT type) {
        shown.push_back(text);
        return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
    });
    const std::string image = m.root + "/image.bin";
    char restoreLetter = 0;
    auto run = [&](int button, int row) {
        CCorvaneDlg dlg(nullptr);
        EXPECT_TRUE(fwtest::Open(dlg));
        EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE).size(), 2u);
        fwtest::Select(dlg, IDC_DRIVE, row);
        EXPECT_EQ(g_job.m_dwTotalBytes.load(), kSize);
        fwtest::TypeText(dlg, IDC_FILE_NAME, image);
        restoreLetter = g_driveTable[row].szDriveLetter[0];
        fwtest::Click(dlg, button);
        for (int tick = 0; tick < 6 && g_job.m_nJobKind.load() != JOB_NONE; ++tick) {
            while (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()) Sleep(1);
            for (UINT_PTR id : {TIMER_BACKUP, TIMER_RESTORE, TIMER_VERIFY}) {
                if (fwtest::TimerRunning(dlg, id)) fwtest::FireTimer(dlg, id);
            }
        }
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
        fwtest::Click(dlg, IDC_QUIT);
        fwtest::Close(dlg);
        std::memset(g_driveTable, 0, sizeof g_driveTable);
        g_job.m_bQuitting = 0;
    };
    run(IDC_BACKUP, 0);
    EXPECT_EQ(readBytes(image, 0, kSize), readBytes(backing[0], 0, kSize));
    run(IDC_RESTORE, 1);
    EXPECT_EQ(readBytes(backing[1], 0, kSize), readBytes(backing[0], 0, kSize));
    EXPECT_EQ(shown, (std::vector<std::string>{kEject.text, confirmRestore(restoreLetter).text, kEject.text}));
    platform::SetMessageBoxHandler(nullptr);
    CloseHandle(g_job.m_hStopEvent);
}

}  // namespace

// ---- compressed and sparse images -------------------------------------------------

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A format of compressed images: its name's ending and how the standard
// tool makes one of card.img, as it is in the folder.
struct Compressed {
    const char* name;  // the image's name in the folder
    const char* make;  // run in the folder
    const char* read;  // writes the raw bytes of {} to standard output; empty where it is never written
};
void PrintTo(const Compressed& c, std::ostream* os) { *os << c.name; }

const Compressed kCompressed[] = {
    {"card.img.gz", "gzip -k -c card.img > card.img.gz", "gzip -d -c"},
    {"card.img.xz", "xz -k -c card.img > card.img.xz", "xz -d -c"},
    {"card.img.zst", "zstd -q -c card.img > card.img.zst", "zstd -q -d -c"},
    {"card.img.bz2", "bzip2 -k -c card.img > card.img.bz2", ""},
    {"card.zip", "zip -q card.zip card.img", ""},
    // From a pipe, zstd records no size: the restore counts it.
    {"piped.img.zst", "zstd -q -c < card.img > piped.img.zst", ""},
};
std::string TestName(const ::testing::TestParamInfo<Compressed>& p) {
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

}  // namespace

TEST_P(CompressedTest, ARestoreWritesTheDecompressedImageAndReadsEveryRequestBack) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard - 2 * 512, 4);
    const std::string name = MakeImage(image);
    const auto before = Card(1);
    CCorvaneDlg& dlg = OpenDialog();
    Restore(dlg, name);
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kEject}));
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
    const auto card = Card(1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin()));
    EXPECT_TRUE(std::equal(card.begin() + (long)image.size(), card.end(), before.begin() + (long)image.size()))
        << "past the image the card is untouched";
    // Every request written was read back.
    const int requests = (int)((image.size() + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE);
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), requests);
    EXPECT_FALSE(world->DriveLocked(1));
}

TEST_P(CompressedTest, ACutOrDamagedImageFailsAndALargerOneNeverReachesTheCard) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 6);
    for (const char* damage : {"cut", "corrupted"}) {
        const std::string name = MakeImage(image);
        auto bytes = HostFile(GetParam().name);
        ASSERT_GT(bytes.size(), 64u);
        if (std::string(damage) == "cut")
            bytes.resize(bytes.size() / 2);
        else
            bytes[bytes.size() / 2] ^= 0x5A;
        WriteHost(bytes, GetParam().name);
        CCorvaneDlg& dlg = OpenDialog();
        boxes.clear();
        Restore(dlg, name);
        ExpectRefusedOrFailed(dlg, damage);
    }

    // One sector more than the card: refused before the card takes a byte.
    const std::string name = MakeImage(patternBytes(kCard + 512, 6));
    CCorvaneDlg& dlg = OpenDialog();
    boxes.clear();
    const int writes = world->Calls(drivePath(1), Op::Write);
    Restore(dlg, name);
    const std::vector<Box> shown = Shown();
    EXPECT_TRUE(shown == (std::vector<Box>{confirmRestore('E'), kTooLarge}) ||
                shown == (std::vector<Box>{confirmRestore('E'), fromWorker(kTooLarge), kRestoreFailed, kEject}))
        << ::testing::PrintToString(shown);
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), writes);
    EXPECT_FALSE(world->DriveLocked(1));
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedTest, ::testing::ValuesIn(kCompressed), TestName);

TEST_F(JobsTest, AZipOfTwoFilesIsRefusedBeforeTheCardIsOpened) {
    AddCard(1, 'E');
    WriteHost(patternBytes(1000, 1), "a.img");
    WriteHost(patternBytes(1000, 2), "b.img");
    ASSERT_EQ(Shell("cd " + Quoted(folder) + " && zip -q two.zip a.img b.img"), 0);
    CCorvaneDlg& dlg = OpenDialog();
    const int opens = world->Calls(drivePath(1), Op::Open);
    fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\two.zip");
    fwtest::Click(dlg, IDC_RESTORE);
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kNotFound}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Open), opens);
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
}

class CompressedBackupTest : public CompressedTest {};

// Written compressed, verified against the card read again, and what the
// standard tool reads back is the card. The free space need not hold the
// card: the writing decides.
TEST_P(CompressedBackupTest, IsVerifiedAndReadableByTheStandardTool) {
    AddCard(1, 'E');
    world->SetFreeSpace('C', kCard / 4);
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::TypeText(dlg, IDC_FILE_NAME, std::string("C:\\") + GetParam().name);
    fwtest::Click(dlg, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(Shown(), std::vector<Box>{kEject});
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_LT(HostFile(GetParam().name).size(), kCard / 4);
    ASSERT_EQ(Shell("cd " + Quoted(folder) + " && " + GetParam().read + " " + GetParam().name + " > raw.img"), 0);
    EXPECT_EQ(HostFile("raw.img"), Card(1));
}

// A disk that fills up fails the job cleanly: the old image stays, and
// nothing else is left in its folder.
TEST_P(CompressedBackupTest, AFullDiskFailsItAndKeepsTheOldImage) {
    AddCard(1, 'E');
    const auto old = patternBytes(5000, 9);
    WriteHost(old, GetParam().name);
    CCorvaneDlg& dlg = OpenDialog();
    world->AddFault(Fault{kNewImage, Op::Write, 1, ERROR_DISK_FULL});
    fwtest::TypeText(dlg, IDC_FILE_NAME, std::string("C:\\") + GetParam().name);
    fwtest::Click(dlg, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{kExists, kBackupFailed, kEject}));
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Read Error.");
    EXPECT_EQ(HostFile(GetParam().name), old);
    const auto files = folderFiles(folder);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_FALSE(world->DriveLocked(1));
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedBackupTest, ::testing::ValuesIn(kCompressed, kCompressed + 3), TestName);

// ---- the dialog's tick, or Quit, at every point of a job --------------------------------

// Between the threads: at the nth call of a job (any call, on the card or the
// files, by the worker or the image's thread) the worker is held while the
// dialog's thread runs the running phase's tick, or Quit; the tick also with
// that very call then failing. Whatever the point, the dialog ends in one
// way: the success text with the right bytes after every step of the
// workers succeeded, or the failure text and its box; never stuck, and no
// handle used after it was closed.
struct Interleaving {
    const char* name;   // the image's name on C:
    const char* make;   // run in the folder to make it of card.img; empty: the raw image itself
    int button;
    bool quit;
};
void PrintTo(const Interleaving& c, std::ostream* os) { *os << c.name << (c.quit ? " quit" : " tick"); }

class InterleaveTest : public JobsTest, public ::testing::WithParamInterface<Interleaving> {
protected:
    struct Run {
        bool reached = false;     // a worker's thread made the nth call
        bool failedInJob = false; // and it failed
        std::string status;
        std::vector<Box> boxes;
    };

    bool IsBackup() const { return GetParam().button == IDC_BACKUP; }
    bool IsRaw() const { return std::string(GetParam().name) == "Drive.bin"; }
    std::string Name() const { return std::string("C:\\") + GetParam().name; }

    // The world as each run starts: the card, and the old image (a backup
    // keeps it until the new one is verified) or the image to restore.
    void Arrange() {
        AddCard(1, 'E', kCard, 1);
        if (IsBackup()) {
            WriteHost(old, GetParam().name);
        } else if (image.empty()) {
            image = patternBytes(kCard, 5);
            if (*GetParam().make) {
                WriteHost(image, "card.img");
                ASSERT_EQ(Shell("cd " + Quoted(folder) + " && " + GetParam().make), 0);
                std::filesystem::remove(Host("card.img"));
            } else {
                WriteHost(image, GetParam().name);
            }
            imageFile = HostFile(GetParam().name);
        }
    }

    Run RunAt(int n, bool fail) {
        {
            std::lock_guard<std::mutex> guard(boxLock);
            boxes.clear();
        }
        answers.clear();
        // Each run is a new start of the program, after a Quit too.
        ResetJob();
        ResetEvent(g_job.m_hStopEvent);
        CCorvaneDlg& dlg = OpenDialog();
        // Requests of two chunks: more of them than the image's ring holds.
        g_job.m_dwRequestSize = 2 * TRANSFER_CHUNK_SIZE;
        fwtest::TypeText(dlg, IDC_FILE_NAME, Name());
        const std::thread::id ui = std::this_thread::get_id();
        Gate gate;
        std::atomic<bool> onWorker{false};
        world->ActAtNthCallFromNow(n, [&] {
            if (std::this_thread::get_id() == ui) return;
            onWorker = true;
            gate.Hold();
        });
        if (fail) world->FailNthCallFromNow(n);
        const unsigned long long stale = platform::StaleHandleLookups();
        fwtest::Click(dlg, GetParam().button);
        while (!gate.reached.load() && (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load())) Sleep(1);
        Run run;
        run.reached = gate.reached.load();
        bool quit = false;
        if (run.reached && GetParam().quit) {
            fwtest::Click(dlg, IDC_QUIT);  // Yes: stop
            quit = fwtest::Ended(dlg);
            EXPECT_TRUE(quit) << n;
        } else if (run.reached) {
            for (UINT_PTR id : {TIMER_BACKUP, TIMER_RESTORE, TIMER_VERIFY})
                if (fwtest::TimerRunning(dlg, id)) {
                    fwtest::FireTimer(dlg, id);
                    break;
                }
        }
        gate.open = true;
        FinishJob();
        world->ActAtNthCallFromNow(0, nullptr);
        run.failedInJob = fail && onWorker.load() && !world->NthCallFailed().empty();
        world->FailNthCallFromNow(0);
        run.status = fwtest::Text(dlg, IDC_STATUS);
        run.boxes = Shown();

        // Ended, released, closed, nothing running, whatever the point.
        EXPECT_EQ(platform::StaleHandleLookups(), stale) << n << ": a handle used after it was closed";
        // (Quit ends the program: the job's kind no longer matters.)
        if (!quit) {
            EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE) << n;
        }
        EXPECT_FALSE(world->DriveLocked(1)) << n;
        EXPECT_TRUE(g_job.m_hDevice == nullptr || g_job.m_hDevice == INVALID_HANDLE_VALUE) << n;
        EXPECT_FALSE(AnyTimer()) << n;
        EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr) << n;
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr) << n;
        fwtest::Close(dlg);
        dialog.reset();
        return run;
    }

    // The end the dialog showed, and what it left behind, agree.
    void ExpectOneEnd(const Run& run, int n) {
        const Box& failedBox = IsBackup() ? kBackupFailed : kRestoreFailed;
        const bool failureShown = std::any_of(run.boxes.begin(), run.boxes.end(), [&](const Box& b) {
            return b.text == failedBox.text || b == kInUse || b == kCannotCreate || b == kNotFound;
        });
        const std::string done = IsBackup() ? "Reading is completed." : "Writing is completed.";
        const bool success = run.status == done && !failureShown;
        const auto files = folderFiles(folder);
        if (IsBackup()) {
            EXPECT_EQ(files.size(), 1u) << n << ": only the image is left in its folder";
            const auto kept = HostFile(GetParam().name);
            if (success) {
                EXPECT_EQ(run.boxes.back(), kEject) << n;
                if (IsRaw()) {
                    EXPECT_EQ(kept, Card(1)) << n << ": a backup shown as done is the card";
                } else {
                    EXPECT_NE(kept, old) << n << ": a backup shown as done replaced the old image";
                }
            } else if (!GetParam().quit) {
                EXPECT_EQ(kept, old) << n << ": the old image is lost";
            }
        } else {
            EXPECT_EQ(HostFile(GetParam().name), imageFile) << n << ": a restore never changes its image";
            if (success) {
                EXPECT_EQ(run.boxes.back(), kEject) << n;
                EXPECT_EQ(Card(1), image) << n << ": a restore shown as done is the image, whole";
            }
        }
        if (GetParam().quit) return;
        EXPECT_TRUE(success || failureShown) << n << ": ended as " << run.status << " with no box that says why";
        if (run.failedInJob) {
            EXPECT_FALSE(success) << n << ": shown as done after a step of the job failed";
        }
    }

    const std::vector<BYTE> old = patternBytes(3000, 8);
    std::vector<BYTE> image;
    std::vector<BYTE> imageFile;
};

TEST_P(InterleaveTest, EveryPointEndsInOneWay) {
    int points = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 600) << "the job never ran through";
        bool reached = false;
        for (bool fail : {false, true}) {
            if (fail && GetParam().quit) break;
            Arrange();
            const Run run = RunAt(n, fail);
            reached = reached || run.reached;
            ExpectOneEnd(run, n);
            if (HasFailure()) return;
        }
        if (reached) ++points;
        // Past the job's last call nothing is reached any more: the launch's
        // calls come first, the completion's are the dialog's own.
        if (!reached && n > 10 && points > 0) break;
    }
    EXPECT_GT(points, 12) << "too few points of the job were reached to mean anything";
}

// The card's flush held, the dialog's tick meanwhile, then the flush fails:
// nothing is done until the flush is, so the tick shows the job still
// running and the end is the failure.
TEST_F(JobsTest, ATickDuringTheCardsFinalFlushWaitsForItAndAFailedFlushFailsTheRestore) {
    AddCard(1, 'E');
    WriteHost(patternBytes(kCard, 5));
    CCorvaneDlg& dlg = OpenDialog();
    Gate& flushing = GateAt(drivePath(1), Op::Flush, 1);
    world->AddFault(Fault{drivePath(1), Op::Flush, 1});
    const unsigned long long stale = platform::StaleHandleLookups();
    fwtest::Click(dlg, IDC_RESTORE);
    flushing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing...");
    EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_RESTORE));
    EXPECT_EQ(Shown(), std::vector<Box>{confirmRestore('E')}) << "no end before the flush";
    flushing.open = true;
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Write Error.");
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kRestoreFailed, kEject}));
    EXPECT_EQ(platform::StaleHandleLookups(), stale) << "the card's handle used after it was closed";
    EXPECT_FALSE(world->DriveLocked(1));
}

const Interleaving kInterleavings[] = {
    {"Drive.bin", "", IDC_BACKUP, false},
    {"card.img.zst", "", IDC_BACKUP, false},
    {"card.img.xz", "", IDC_BACKUP, false},
    {"card.img.gz", "", IDC_BACKUP, false},
    {"Drive.bin", "", IDC_RESTORE, false},
    {"card.img.gz", "gzip -k -c card.img > card.img.gz", IDC_RESTORE, false},
    {"card.img.xz", "xz -k -c card.img > card.img.xz", IDC_RESTORE, false},
    {"card.img.zst", "zstd -q -c card.img > card.img.zst", IDC_RESTORE, false},
    {"piped.img.zst", "zstd -q -c < card.img > piped.img.zst", IDC_RESTORE, false},
    {"card.img.bz2", "bzip2 -k -c card.img > card.img.bz2", IDC_RESTORE, false},
    {"card.zip", "zip -q card.zip card.img", IDC_RESTORE, false},
    {"Drive.bin", "", IDC_BACKUP, true},
    {"card.img.zst", "", IDC_BACKUP, true},
    {"Drive.bin", "", IDC_RESTORE, true},
    {"card.img.gz", "gzip -k -c card.img > card.img.gz", IDC_RESTORE, true},
};
std::string InterleavingName(const ::testing::TestParamInfo<Interleaving>& p) {
    std::string name = std::string(p.param.button == IDC_BACKUP ? "backup_" : "restore_") + p.param.name +
                       (p.param.quit ? "_quit" : "_tick");
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}
INSTANTIATE_TEST_SUITE_P(Points, InterleaveTest, ::testing::ValuesIn(kInterleavings), InterleavingName);

TEST_F(JobsTest, BzipAndZipBackupsAreRefusedBeforeTheCardIsOpened) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    const int opens = world->Calls(drivePath(1), Op::Open);
    for (const char* name : {"C:\\card.img.bz2", "C:\\card.zip"}) {
        boxes.clear();
        fwtest::TypeText(dlg, IDC_FILE_NAME, name);
        fwtest::Click(dlg, IDC_BACKUP);
        EXPECT_EQ(Shown(), std::vector<Box>{kCannotCreate}) << name;
    }
    EXPECT_EQ(world->Calls(drivePath(1), Op::Open), opens);
    EXPECT_TRUE(folderFiles(folder).empty());
}

// A card that is mostly zeros: its raw image takes a small part of its
// size on the disk, and holds the card byte for byte.
TEST_F(JobsTest, ARawBackupOfAMostlyEmptyCardIsSparse) {
    constexpr unsigned long long kBig = 32ull << 20;
    {
        // A file system without holes stores the zeros: nothing to see there.
        const auto probe = Host("probe.img");
        std::filesystem::resize_file((std::ofstream(probe), probe), kBig);
        struct stat st {};
        const bool holes = stat(probe.c_str(), &st) == 0 && (ULONGLONG)st.st_blocks * 512 < kBig / 2;
        std::filesystem::remove(probe);
        if (!holes) GTEST_SKIP() << "the test folder's file system keeps no holes";
    }
    AddCard(1, 'E', kBig, 1, true);
    const auto data = patternBytes(300000, 3);
    auto card = world->DriveStorage(1);
    for (ULONGLONG at : {0ull, 5ull << 20, (unsigned long long)(kBig - data.size())}) card->Write(at, data.data(), data.size());
    g_job.m_dwRequestSize = TRANSFER_REQUEST_SIZE;
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\card.img");
    fwtest::Click(dlg, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(Shown(), std::vector<Box>{kEject});
    EXPECT_EQ(HostFile("card.img"), Card(1, kBig));
    struct stat st {};
    ASSERT_EQ(stat(Host("card.img").c_str(), &st), 0);
    EXPECT_EQ((ULONGLONG)st.st_size, kBig);
    // Three pieces of data, each within a few 64 KiB pieces of the file.
    EXPECT_LT((ULONGLONG)st.st_blocks * 512, 2ull << 20) << "allocated of " << kBig;
}

// A .gz records no size it can be held to: the restore counts it first, as
// its first phase, in the bar against the file's bytes and under the
// restore's own status, and nothing reaches the card meanwhile. Quit stops
// the count at once.
TEST_F(JobsTest, ARestoreCountsAnImageWithoutASizeFirstAndQuitStopsTheCount) {
    constexpr unsigned long long kBig = 20ull << 20;
    AddCard(1, 'E', kBig, 1, true);
    std::vector<BYTE> raw(kBig);
    uint32_t x = 2463534242u;
    for (BYTE& b : raw) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = (BYTE)(x >> 24);
    WriteHost(raw, "card.img");
    ASSERT_EQ(Shell("cd " + Quoted(folder) + " && gzip -1 card.img"), 0);
    const ULONGLONG fileSize = HostFile("card.img.gz").size();
    CCorvaneDlg& dlg = OpenDialog();
    // The count reads the file a megabyte at a time, and shows where it is
    // every 8 MiB: the twelfth read comes after the first showing.
    Gate& counting = GateAt("C:\\card.img.gz", Op::Read, 12);
    fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\card.img.gz");
    fwtest::Click(dlg, IDC_RESTORE);
    counting.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_RESTORE);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing...");
    EXPECT_EQ(g_job.m_dwJobBytes.load(), fileSize);
    const int percent = Percent();
    EXPECT_GE(percent, 8 * 100 / 21) << "of " << fileSize;
    EXPECT_LT(percent, 100);
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);

    answers.push_back(IDYES);  // stop the restore
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);
    EXPECT_FALSE(world->DriveLocked(1));
}
