// Every call of a job failing in turn, and the dialog's tick or Quit at every point.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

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
        ExpectNothingLeftRunning(n);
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
    // A restore's image goes on past the card with this many zeros, and is
    // written without them (the question's answer is Yes).
    ULONGLONG tail = 0;
};
void PrintTo(const Interleaving& c, std::ostream* os) {
    *os << c.name << (c.quit ? " quit" : " tick") << (c.tail ? " tail" : "");
}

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
            auto raw = image;
            raw.resize(kCard + GetParam().tail);
            if (*GetParam().make) {
                WriteHost(raw, "card.img");
                ASSERT_EQ(Shell("cd " + Quoted(folder) + " && " + GetParam().make), 0);
                std::filesystem::remove(Host("card.img"));
            } else {
                WriteHost(raw, GetParam().name);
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
        ExpectNothingLeftRunning(n);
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

// The new file deleted from outside while the card is compared with it: the
// rename finds no such file, the old image is still there, and that is no
// backup.
TEST_F(JobsTest, ABackupWhoseNewFileWasDeletedFromOutsideFails) {
    AddCard(1, 'E');
    const auto old = patternBytes(3000, 8);
    WriteHost(old);
    answers.push_back(IDYES);  // overwrite
    CCorvaneDlg& dlg = OpenDialog();
    // The comparison's first read of the card: the copy has read it once.
    const int copyReads = (int)((kCard + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE);
    Gate& comparing = GateAt(drivePath(1), Op::Read, copyReads + 1);
    fwtest::Click(dlg, IDC_BACKUP);
    comparing.AwaitReached();
    ASSERT_TRUE(std::filesystem::remove(Host("~corvane0.tmp")));
    comparing.open = true;
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Read Error.");
    EXPECT_EQ(Shown(), (std::vector<Box>{kExists, kBackupFailed, kEject}));
    EXPECT_EQ(HostFile(), old) << "the old image stays as it was";
}

// The worker wakes the dialog when a phase ends: its end is shown as soon as
// the dialog's thread handles what was posted to it, not at the next of the
// one-second ticks (none has come yet in a job this short).
TEST_F(JobsTest, EachPhasesEndIsShownWhenTheWorkerPostsItNotAtTheNextTick) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 5);
    WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    const auto settle = [] {
        WaitWorker();
        QCoreApplication::sendPostedEvents();
    };
    fwtest::Click(dlg, IDC_RESTORE);
    settle();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
    EXPECT_EQ(Card(1), image);
    EXPECT_FALSE(AnyTimer());

    // A new start for the backup: the copy's end and then the comparison's.
    fwtest::Close(dlg);
    ResetJob();
    {
        std::lock_guard<std::mutex> guard(boxLock);
        boxes.clear();
    }
    CCorvaneDlg& again = OpenDialog();
    fwtest::Click(again, IDC_BACKUP);  // over the image: Yes
    settle();
    EXPECT_EQ(fwtest::Text(again, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(Shown().back(), kEject);
    EXPECT_EQ(HostFile(), Card(1));
    EXPECT_FALSE(AnyTimer());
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
    {"Drive.bin", "", IDC_RESTORE, false, 2 * TRANSFER_CHUNK_SIZE},
    {"card.img.xz", "xz -k -c card.img > card.img.xz", IDC_RESTORE, false, 2 * TRANSFER_CHUNK_SIZE},
    {"piped.img.zst", "zstd -q -c < card.img > piped.img.zst", IDC_RESTORE, false, 2 * TRANSFER_CHUNK_SIZE},
    {"Drive.bin", "", IDC_RESTORE, true, 2 * TRANSFER_CHUNK_SIZE},
    {"card.img.gz", "gzip -k -c card.img > card.img.gz", IDC_RESTORE, true, 2 * TRANSFER_CHUNK_SIZE},
};
std::string InterleavingName(const ::testing::TestParamInfo<Interleaving>& p) {
    std::string name = std::string(p.param.button == IDC_BACKUP ? "backup_" : "restore_") + p.param.name +
                       (p.param.quit ? "_quit" : "_tick") + (p.param.tail ? "_tail" : "");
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

}  // namespace
