// The two launches: what each checks and refuses before a worker starts.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- launch checks ------------------------------------------------------------------

class LaunchTest;
// One row of the table below. arrange runs after the dialog is open and before the click. button
// is the control that is clicked. answers are queued as replies for the boxes the click raises.
// boxes is called after the click and gives the boxes that the click alone should show, in order.
// check runs last and may go on to finish the job or quit.
struct LaunchCase {
    const char* name;
    std::function<void(LaunchTest&)> arrange;  // after the dialog is open
    int button;
    std::vector<int> answers;
    std::function<std::vector<Box>()> boxes;
    std::function<void(LaunchTest&)> check;
};
// With this, gtest prints a failing parameter by its case name and not as raw bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

// The case lambdas get only a LaunchTest&. The using-declarations make JobsTest's members public
// here, so code outside the class can reach them through that reference.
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
    // Each case compares against this count to tell whether the launch itself opened the card.
    int driveOpens = 0;  // opens of drive 1 before the click
    // Boxes shown before the click. The test and QuitAndExpect slice past these to see only what
    // later actions raised.
    std::vector<Box> before;
    // Counts the entries of the world's open log that equal path exactly, so one entry is one open
    // of that device. It defaults to card 1.
    int DriveOpens(const std::string& path = drivePath(1)) {
        auto opens = world->Opens();
        return (int)std::count(opens.begin(), opens.end(), path);
    }
    // At start-up the card was in use, so no size was read; then it was let go.
    void CardInUseAtTheStartThenFree() {
        // The card is marked in use before a refresh, so the refresh can read no size.
        world->SetInUse(1, true);
        // Zeroed first so the assertion below shows the refresh left the size unread, not that an
        // older value survived.
        g_job.m_dwTotalBytes = 0;
        fwtest::Click(*dialog, IDC_REFRESH);
        ASSERT_EQ(g_job.m_dwTotalBytes.load(), 0u);
        // It is freed again, so the launch that follows can open and measure it.
        world->SetInUse(1, false);
    }
    // A smaller card in the second reader, chosen while in use: the size
    // shown stays the first card's.
    void SmallerCardChosenWhileInUse() {
        // Adds a second card of kSmallCard bytes with seed 2 and refreshes so it is listed. It is
        // then put in use before row 1 is chosen.
        AddCard(2, 'F', kSmallCard, 2);
        fwtest::Click(*dialog, IDC_REFRESH);
        world->SetInUse(2, true);
        fwtest::Select(*dialog, IDC_DRIVE, 1);
        // Choosing the row while the card is in use leaves the first card's kCard as the size,
        // which the launch must not trust.
        ASSERT_EQ(g_job.m_dwTotalBytes.load(), kCard);
        world->SetInUse(2, false);
    }
    // A path of that many bytes on C:, in a folder of its own: a file's own
    // name may not pass 255 bytes anywhere.
    std::string LongName(size_t bytes) {
        const std::string dir(200, 'd');
        // The folder is made under the host folder that "C:\\" stands for here, as the "C:\\sub"
        // cases show. A backup to the long name can then be created.
        std::filesystem::create_directories(folder / dir);
        return "C:\\" + dir + "\\" + std::string(bytes - 204, 'n');
    }
    // The same file in the host's folder.
    std::string LongHost(size_t bytes) { return std::string(200, 'd') + "/" + std::string(bytes - 204, 'n'); }
    // A restore refused at its launch: no card opened, no worker, no box of one.
    void ExpectRestoreRefused() {
        ExpectJobLook(false);
        // The count is compared with driveOpens, taken just before the click, so opens made by the
        // list or the size read don't count.
        EXPECT_EQ(DriveOpens(), driveOpens);
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
        EXPECT_FALSE(AnyTimer());
        // No restore worker handle was stored.
        EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
    }
    // Nothing of the job in the image's folder.
    void ExpectNoFileLeft() {
        // Every entry's file name is gathered into a vector, so a failure prints the names that
        // were left.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{}) << "files left in the folder";
    }
    // Quit after a launch that stopped at the card.
    void QuitAndExpect(const std::vector<Box>& more, bool imageKept) {
        // The control count is taken before Quit. Any control that Quit sends to the card after
        // the launch already let it go shows as a difference.
        const int controls = world->Calls(drivePath(1), Op::Control);
        // Cleared so that an ERROR_INVALID_HANDLE seen afterwards can only come from the quit.
        SetLastError(ERROR_SUCCESS);
        const auto shownBefore = Shown();
        fwtest::Click(*dialog, IDC_QUIT);
        EXPECT_NE(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << "a closed handle was used";
        EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controls) << "controls sent to a closed card";
        auto all = Shown();
        // Only the boxes the quit itself raised are kept and compared with more.
        std::vector<Box> after(all.begin() + (long)shownBefore.size(), all.end());
        EXPECT_EQ(after, more);
        EXPECT_TRUE(fwtest::Ended(*dialog));
        // The quit ends the dialog with IDCANCEL.
        EXPECT_EQ(fwtest::Result(*dialog), IDCANCEL);
        // imageKept is true for restores, where the image is the user's own file. It is false for
        // backups, whose image was never made or was removed.
        EXPECT_EQ(std::filesystem::exists(Host()), imageKept);
    }
};

// Every case runs in this order: two cards of kCard bytes (E with its default seed, F with seed
// 2); the dialog opens; arrange runs; answers are queued; opens and boxes are recorded; the button
// is clicked; only the new boxes are compared.
TEST_P(LaunchTest, ShowsItsBoxesInOrderAndLeavesTheRightThingsBehind) {
    const LaunchCase& c = GetParam();
    AddCard(1, 'E');
    AddCard(2, 'F', kCard, 2);
    OpenDialog();
    // The premise of every case: the dialog opened showing the first card's full size.
    ASSERT_EQ(g_job.m_dwTotalBytes.load(), kCard);
    if (c.arrange) c.arrange(*this);
    // Queued after arrange, just before the click, so they are meant for the boxes the click
    // raises.
    for (int a : c.answers) answers.push_back(a);
    driveOpens = DriveOpens();
    before = Shown();
    fwtest::Click(*dialog, c.button);
    auto all = Shown();
    // Boxes raised by arrange are left out. Only the click's own boxes are compared.
    std::vector<Box> shown(all.begin() + (long)before.size(), all.end());
    EXPECT_EQ(shown, c.boxes());
    if (c.check) c.check(*this);
}


// A card's bytes after the sector that carries its signature.
std::vector<BYTE> pastSector0(const std::vector<BYTE>& bytes) { return {bytes.begin() + 512, bytes.end()}; }

// The job started: busy look, its timer, status and clip.
void expectStarted(LaunchTest& t, UINT_PTR timer, const char* status, UINT clip) {
    // The checks for a launch that did start a worker: busy look, the job's timer, the status text
    // and a playing animation clip. The backup uses "Reading..." and the restore uses
    // "Writing...".
    t.ExpectJobLook(true);
    EXPECT_TRUE(fwtest::TimerRunning(*t.dialog, timer));
    EXPECT_EQ(fwtest::Text(*t.dialog, IDC_STATUS), status);
    EXPECT_EQ(fwtest::AnimationState(*t.dialog, IDC_ANIMATION).clip, clip);
    EXPECT_TRUE(fwtest::AnimationState(*t.dialog, IDC_ANIMATION).playing);
}

// The last argument names each instance by the case's name string.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTest,
    ::testing::Values(
        LaunchCase{"backup_button_off",
                   [](LaunchTest& f) {
                       // Both cards gone and refreshed: an empty list, both buttons off.
                       f.world->RemoveDrive(1);
                       // With both drives gone, the refresh leaves the list empty.
                       f.world->RemoveDrive(2);
                       fwtest::Click(*f.dialog, IDC_REFRESH);
                       // The click then lands on a disabled Backup. It must show nothing, create
                       // no file, start no job and leave the image path empty.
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
                       // With a job already marked running, Backup does nothing at all: no open,
                       // no file, no path and no timer.
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_FALSE(std::filesystem::exists(f.Host()));
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_FALSE(f.AnyTimer());
                       // The kind set by arrange is put back, so the fixture isn't left with a job
                       // marked running.
                       g_job.m_nJobKind = JOB_NONE;
                   }},
        LaunchCase{"restore_while_a_job_runs",
                   [](LaunchTest& f) {
                       // The image exists, so only the running backup can be the cause of the
                       // refusal.
                       f.WriteHost(patternBytes(1000, 3));
                       g_job.m_nJobKind = JOB_BACKUP;
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_FALSE(f.AnyTimer());
                       // The kind set by arrange is reset, as in the case above.
                       g_job.m_nJobKind = JOB_NONE;
                   }},
        LaunchCase{"existing_file_answered_no",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(777, 4)); }, IDC_BACKUP, {IDNO},
                   [] { return std::vector<Box>{kExists}; },
                   [](LaunchTest& f) {
                       // Answering No to kExists leaves the existing 777 bytes as they were.
                       EXPECT_EQ(f.HostFile(), patternBytes(777, 4)) << "the old file is kept";
                       f.ExpectJobLook(false);
                       // Backup stays enabled, and the card is not opened.
                       EXPECT_EQ(g_bBackupEnabled, 1);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"existing_file_answered_yes",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(777, 4)); }, IDC_BACKUP, {IDYES},
                   [] { return std::vector<Box>{kExists}; },
                   [](LaunchTest& f) {
                       // After Yes the backup starts, and once finished the old file holds exactly
                       // card 1.
                       expectStarted(f, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1)) << "overwritten with the card";
                   }},
        LaunchCase{"a_directory_as_the_image",
                   [](LaunchTest& f) {
                       // "sub" is made as a folder in the host folder, and "C:\\sub" is typed, so
                       // the image name points at a directory.
                       std::filesystem::create_directory(f.Host("sub"));
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\sub");
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       EXPECT_TRUE(std::filesystem::is_directory(f.Host("sub")));
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       // Unlike the over-long names, the path is stored before the refusal. The
                       // directory itself is left in place.
                       EXPECT_STREQ(g_job.m_szImagePath, "C:\\sub");
                   }},
        LaunchCase{"free_space_equal_to_the_card",
                   [](LaunchTest& f) { f.world->SetFreeSpace('C', kCard); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kDiskFull}; },
                   [](LaunchTest& f) {
                       // Free space must be larger than the card. With exactly kCard free the
                       // backup is refused with kDiskFull, and with kCard + 1 (next case) it
                       // starts.
                       EXPECT_FALSE(std::filesystem::exists(f.Host())) << "no file created";
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       // The image path was still stored.
                       EXPECT_STREQ(g_job.m_szImagePath, kImage.c_str());
                   }},
        LaunchCase{"free_space_one_byte_more",
                   [](LaunchTest& f) { f.world->SetFreeSpace('C', kCard + 1); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       // One byte more than the card is enough room.
                       expectStarted(f, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1));
                   }},
        LaunchCase{"free_space_of_the_folder_of_a_posix_path",
                   [](LaunchTest& f) {
                       // Letter C has room, the host folder of a POSIX path is what counts.
                       f.world->SetFreeSpace('C', 0);
                       // The typed path is a POSIX path. The launch starts although C: reports 0
                       // free, so room is asked of the path's holding folder (see FreeSpaceRoot
                       // below).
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
                       // The folder "missing" does not exist. No room can be measured there, and
                       // the attempt to create the file gives kCannotCreate, not kDiskFull.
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
                       // A 259-byte name is below MAX_PATH, so it is stored and used whole. The
                       // finished backup lands at LongHost(259).
                       EXPECT_EQ(std::string(g_job.m_szImagePath), f.LongName(259));
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(f.LongHost(259)), f.Card(1));
                   }},
        LaunchCase{"backup_of_a_260_byte_name",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(260)); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       // 260 bytes is refused and the image path stays empty.
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       // LongName(260) cut by one byte is exactly LongName(259) (55 'n' instead of
                       // 56). No file there proves the name was not cut and used.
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
                       // "C:\\" is 3 bytes. Each two-byte "é" adds 2: 3, 5, ..., 257, 259, so the
                       // loop stops at 259 after 128 of them.
                       std::string name = "C:\\";
                       while (name.size() < 258) name += "\xC3\xA9";  // é
                       // The odd length leaves room for one more byte.
                       ASSERT_EQ(name.size(), 259u);
                       // The one-byte "n" brings the total to 260 bytes in 132 characters.
                       name += "n";
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, name);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) { EXPECT_EQ(f.DriveOpens(), f.driveOpens); }},
        LaunchCase{"restore_of_a_260_byte_name",
                   [](LaunchTest& f) {
                       // A file is written at the 259-byte name, and that name plus "x" (260
                       // bytes) is typed. If the name were cut, it would find this file.
                       f.WriteHost(patternBytes(1000, 3), f.LongHost(259));
                       // It is reported as kNotFound, with no confirmation asked first.
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, f.LongName(259) + "x");
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       // Card 1 begins as patternBytes(kCard, 1). Past sector 0 it must be
                       // unchanged.
                       EXPECT_EQ(pastSector0(f.Card(1)), pastSector0(patternBytes(kCard, 1))) << "nothing written";
                   }},
        // A short name whose folder is a link to a long one: too long once
        // the system has resolved it, so refused before the card is touched.
        LaunchCase{"backup_to_a_name_too_long_once_resolved",
                   [](LaunchTest& f) {
                       // Folder "l" links to a folder with a 250-byte name. The typed path is
                       // short, but the path it resolves to, inside that folder, is too long.
                       std::filesystem::create_directories(f.folder / std::string(250, 'd'));
                       std::filesystem::create_directory_symlink(f.folder / std::string(250, 'd'), f.folder / "l");
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, (f.folder / "l" / "x.bin").string());
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens) << "the card was looked at";
                       // Nothing was created in the link's target.
                       EXPECT_TRUE(std::filesystem::is_empty(f.folder / std::string(250, 'd'))) << "a file was left";
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
                   }},
        LaunchCase{"restore_from_a_name_too_long_once_resolved",
                   [](LaunchTest& f) {
                       std::filesystem::create_directories(f.folder / std::string(250, 'd'));
                       std::filesystem::create_directory_symlink(f.folder / std::string(250, 'd'), f.folder / "l");
                       // The image really exists at the resolved place, so the refusal comes from
                       // the resolved length alone.
                       f.WriteHost(patternBytes(1000, 3), std::string(250, 'd') + "/x.bin");
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, (f.folder / "l" / "x.bin").string());
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"chosen_names_that_do_not_fit_are_not_handed_back",
                   [](LaunchTest& f) {
                       // Browse is run with a file dialog that returns a name of each length. The
                       // field takes a name only when it is shorter than MAX_PATH, and otherwise
                       // keeps kImage. 259 runs last, so the 300 and 260 runs are checked against
                       // the untouched default. The backup clicked afterwards goes to the 259-byte
                       // name.
                       for (size_t length : {300, 260, 259}) {
                           // length is captured by value, so each handler returns the length of
                           // its own pass.
                           fwtest::SetFileDialogHandler([&f, length](const fwtest::FileDialogRequest&, std::string* path) {
                               *path = f.LongName(length);
                               return (INT_PTR)IDOK;
                           });
                           fwtest::Click(*f.dialog, IDC_BROWSE);
                           EXPECT_EQ(fwtest::Text(*f.dialog, IDC_FILE_NAME), length < MAX_PATH ? f.LongName(length) : kImage)
                               << length;
                       }
                       // The handler is cleared, so no handler that refers to this fixture stays
                       // installed after the case.
                       fwtest::SetFileDialogHandler(nullptr);
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       f.FinishJob();
                       // The accepted 259-byte name was used whole.
                       EXPECT_EQ(f.HostFile(f.LongHost(259)), f.Card(1));
                   }},
        // A device's name is no image's: card data never goes to a disk, a
        // port or a pipe through it.
        LaunchCase{"backup_to_a_device_name",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\nul.bin"); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kCannotCreate}; },
                   [](LaunchTest& f) {
                       // "nul.bin" is refused before the card is opened, and nothing is left in
                       // the folder.
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       f.ExpectNoFileLeft();
                   }},
        LaunchCase{"restore_from_a_disk",
                   [](LaunchTest& f) { fwtest::TypeText(*f.dialog, IDC_FILE_NAME, drivePath(2)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"third_row_opens_its_physical_drive",
                   [](LaunchTest& f) {
                       // A third card is added as drive 5 with letter G. The list then has three
                       // rows, and row 2 is chosen.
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
                       // The job opens drivePath(5). The row index (2) is not used as the drive
                       // number.
                       EXPECT_EQ(drives.back(), drivePath(5)) << "the job's open";
                       // Drive 1 was not opened by the launch.
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                       // The job's card is locked while the job runs.
                       EXPECT_TRUE(f.world->DriveLocked(5));
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(5));
                   }},
        // The size shown is not known to be the card's: the launch measures it.
        LaunchCase{"backup_of_a_card_in_use_at_the_start_then_free",
                   [](LaunchTest& f) { f.CardInUseAtTheStartThenFree(); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       // The refresh had left the size at 0. The launch measured the card and
                       // found kCard.
                       EXPECT_EQ(g_job.m_dwTotalBytes.load(), kCard);
                       f.FinishJob();
                       EXPECT_EQ(f.HostFile(), f.Card(1)) << "the whole card";
                   }},
        LaunchCase{"backup_after_choosing_a_smaller_card_that_was_in_use",
                   [](LaunchTest& f) { f.SmallerCardChosenWhileInUse(); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{}; },
                   [](LaunchTest& f) {
                       f.FinishJob();
                       // After the job, the size shown is the small card's, not the kCard that was
                       // shown before.
                       EXPECT_EQ(fwtest::Text(*f.dialog, IDC_DRIVE_SIZE), "0.15MB");
                       // The image holds the small card, with its own length.
                       EXPECT_EQ(f.HostFile(), f.Card(2, kSmallCard)) << "the small card, not the first one's size";
                   }},
        LaunchCase{"restore_of_a_card_in_use_at_the_start_then_free",
                   [](LaunchTest& f) {
                       // The image is exactly kCard bytes, so it is accepted only if the launch
                       // measures the card as kCard.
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
                       // The image is 512 bytes larger than the small card. The question names F,
                       // and after Yes the restore is refused with kTooLarge, which needs the
                       // card's real size and not the kCard shown.
                       f.WriteHost(patternBytes(kSmallCard + 512, 3));
                       f.SmallerCardChosenWhileInUse();
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('F'), kTooLarge}; },
                   [](LaunchTest& f) {
                       f.ExpectJobLook(false);
                       // Card 2 is left as it was, past sector 0.
                       EXPECT_EQ(pastSector0(f.Card(2, kSmallCard)), pastSector0(patternBytes(kSmallCard, 2)));
                   }},
        LaunchCase{"backup_of_a_card_still_in_use",
                   [](LaunchTest& f) {
                       // The size was unread at start-up, and the card is in use again at the
                       // launch. The launch reports kInUse and creates no file.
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
                       // Card 1 is listed and then removed before the click. The restore fails
                       // with kRestoreFailed before any confirmation is asked.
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
                       // AddCard on drive 1 again, with seed 9, stands for a new card put in after
                       // the list. The backup stops at the card and reads nothing from it.
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       EXPECT_EQ(f.world->Calls(drivePath(1), Op::Read), 0) << "not a byte read";
                       f.ExpectNoFileLeft();
                   }},
        LaunchCase{"restore_on_a_card_put_in_since_the_list",
                   [](LaunchTest& f) {
                       // The restore asks first and then fails at the new card.
                       f.WriteHost(patternBytes(1000, 3));
                       f.AddCard(1, 'E', kCard, 9);
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       // The new card's bytes past sector 0 are left as they were.
                       EXPECT_EQ(pastSector0(f.Card(1)), pastSector0(patternBytes(kCard, 9))) << "nothing written";
                   }},
        // Backups stopped at the card: Quit asks, then deletes the empty image.
        LaunchCase{"backup_device_not_opened",
                   [](LaunchTest& f) {
                       // The fault is set on the open of drive 1 that follows those already made,
                       // which is the launch's own open.
                       f.world->AddFault(Fault{drivePath(1), Op::Open, f.DriveOpens() + 1});
                   },
                   IDC_BACKUP, {}, [] { return std::vector<Box>{kBackupFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       f.ExpectNoFileLeft();
                       fwtest::Click(*f.dialog, IDC_BACKUP);  // the buttons are off: nothing
                       // The second click on a disabled Backup added no box. Only the first
                       // kBackupFailed is there.
                       EXPECT_EQ(f.Shown().size(), f.before.size() + 1);
                       // Quit shows nothing more and leaves no image behind.
                       f.QuitAndExpect({}, false);
                   }},
        LaunchCase{"backup_lock_refused",
                   [](LaunchTest& f) { f.world->SetInUse(1, true); }, IDC_BACKUP, {},
                   [] { return std::vector<Box>{kInUse}; },
                   [](LaunchTest& f) {
                       // A lock refused because the card is in use is reported as kInUse, and the
                       // image is not kept.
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
                       // The preset handle is left as it was. It is cleared right after this
                       // check, before the remaining checks and the quit.
                       EXPECT_EQ(g_job.m_hBackupThread.load(), (HANDLE)0x5EED);
                       g_job.m_hBackupThread = nullptr;
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       // At least one control reached the card, undoing the lock taken before the
                       // worker was due.
                       EXPECT_GE(f.world->Calls(drivePath(1), Op::Control), 1) << "unlocked";
                       f.ExpectNoFileLeft();
                       f.QuitAndExpect({}, false);
                   }},
        LaunchCase{"restore_question_names_the_selected_letter_no",
                   [](LaunchTest& f) {
                       // Row 1 is chosen. The question must name F, the chosen letter, not the
                       // first row's E.
                       f.WriteHost(patternBytes(1000, 3));
                       fwtest::Select(*f.dialog, IDC_DRIVE, 1);
                   },
                   IDC_RESTORE, {IDNO}, [] { return std::vector<Box>{confirmRestore('F')}; },
                   [](LaunchTest& f) {
                       // Answering No stores no image path and leaves both buttons enabled.
                       EXPECT_STREQ(g_job.m_szImagePath, "");
                       EXPECT_EQ(g_bBackupEnabled, 1);
                       EXPECT_EQ(g_bRestoreEnabled, 1);
                       f.ExpectJobLook(false);
                       // Drive 2 was opened twice: once by the list and once for the size. None
                       // was by the launch.
                       EXPECT_EQ(f.DriveOpens(drivePath(2)), 2) << "list and size only";
                   }},
        LaunchCase{"restore_missing_image",
                   nullptr, IDC_RESTORE, {IDYES},
                   [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) {
                       // A missing image is found only after the confirmation. The path is stored,
                       // and the card is not opened.
                       f.ExpectJobLook(false);
                       EXPECT_STREQ(g_job.m_szImagePath, kImage.c_str());
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                   }},
        LaunchCase{"restore_image_one_byte_larger",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(kCard + 1, 3)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{confirmRestore('E'), kTooLarge}; },
                   [](LaunchTest& f) {
                       // One byte over the card, kCard + 1, is refused with kTooLarge. Exactly
                       // kCard (next case) starts.
                       f.ExpectJobLook(false);
                       EXPECT_EQ(f.DriveOpens(), f.driveOpens);
                   }},
        LaunchCase{"restore_image_as_large_as_the_card",
                   [](LaunchTest& f) { f.WriteHost(patternBytes(kCard, 3)); }, IDC_RESTORE, {},
                   [] { return std::vector<Box>{confirmRestore('E')}; },
                   [](LaunchTest& f) {
                       expectStarted(f, TIMER_RESTORE, "Writing...", IDR_AVI_RESTORE);
                       // The restore starts with JOB_RESTORE as its kind, and the finished card
                       // equals the image.
                       EXPECT_EQ(g_job.m_nJobKind.load(), JOB_RESTORE);
                       f.FinishJob();
                       EXPECT_EQ(f.Card(1), patternBytes(kCard, 3));
                   }},
        // Only a file with bytes in it is an image; anything else is refused
        // before the card is opened.
        LaunchCase{"restore_from_a_directory",
                   [](LaunchTest& f) {
                       // A directory as the image is refused with kNotFound after the
                       // confirmation. Names that are too long are refused with no confirmation at
                       // all.
                       std::filesystem::create_directory(f.Host("sub"));
                       fwtest::TypeText(*f.dialog, IDC_FILE_NAME, "C:\\sub");
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kNotFound}; },
                   [](LaunchTest& f) { f.ExpectRestoreRefused(); }},
        LaunchCase{"restore_from_a_fifo",
                   [](LaunchTest& f) {
                       // mkfifo makes a named pipe in the host folder. The case stops here if it
                       // cannot be made.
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
                       // As in the backup case, the launch's own open of drive 1 fails.
                       f.WriteHost(patternBytes(1000, 3));
                       f.world->AddFault(Fault{drivePath(1), Op::Open, f.DriveOpens() + 1});
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       // After a refused restore, Quit keeps the image file.
                       f.QuitAndExpect({}, true);
                   }},
        LaunchCase{"restore_lock_refused",
                   [](LaunchTest& f) {
                       f.WriteHost(patternBytes(1000, 3));
                       // The card is in use, so the lock is refused and the restore reports
                       // kInUse.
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
                       // A previous worker's handle is still set, so the launch gets no worker of
                       // its own.
                       g_job.m_hRestoreThread = (HANDLE)0x5EED;
                   },
                   IDC_RESTORE, {}, [] { return std::vector<Box>{confirmRestore('E'), kRestoreFailed}; },
                   [](LaunchTest& f) {
                       g_job.m_hRestoreThread = nullptr;
                       f.ExpectStoppedAtTheCard(JOB_NONE);
                       // Byte 600 lies past sector 0. It still holds card 1's starting pattern.
                       EXPECT_EQ(f.Card(1)[600], patternBytes(kCard, 1)[600]) << "nothing written";
                       f.QuitAndExpect({}, true);
                   }}),
    [](const auto& p) { return std::string(p.param.name); });

// FreeSpaceRoot picks the place to ask for free space. A path with a drive letter gives that
// letter's root, keeping its case ("e:\\"). A POSIX path gives its holding folder, or "/" for a
// file at the top. A bare name or a drive-relative "C:img.bin" gives ".".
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

// ---- names relative to a drive's current folder -------------------------------------

// "C:card.img" names a file in C:'s current folder on Windows and a file
// with a colon in its name here: neither is a place the user chose, and a
// backup to it once ended in a failed rename. Both launches refuse it before
// the card is opened, and nothing is made in the current folder.
TEST_F(JobsTest, ANameRelativeToADrivesCurrentFolderIsRefusedByBothLaunches) {
    AddCard(1, 'E');
    // The current folder is saved and then moved to the test folder, so a name relative to it
    // would land there. It is put back before the last checks.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // As it would be found in the current folder, were the name taken as it is.
    WriteHost(patternBytes(kCard / 2, 5), "C:card.img");
    CCorvaneDlg& dlg = OpenDialog();
    // Opens made by the dialog's list and size read. No launch below may add any.
    const int opens = world->Calls(drivePath(1), Op::Open);
    const auto card = Card(1);
    // Six drive-relative names, including lower case, the card's own letter E, a bare "C:" and a
    // subfolder, each tried with both buttons: twelve launches in all.
    for (const char* name : {"C:card.img", "c:card.img", "E:card.img", "C:", "C:sub\\card.img", "C:card.img.gz"}) {
        for (const auto& [button, refusal] : {std::pair{IDC_BACKUP, kCannotCreate}, std::pair{IDC_RESTORE, kNotFound}}) {
            SCOPED_TRACE(std::string(name) + (button == IDC_BACKUP ? ", backup" : ", restore"));
            // Clearing boxes lets Shown() be compared whole against this launch's single refusal.
            boxes.clear();
            fwtest::TypeText(dlg, IDC_FILE_NAME, name);
            fwtest::Click(dlg, button);
            FinishJob();
            EXPECT_EQ(Shown(), std::vector<Box>{refusal});
            EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
        }
    }
    // Across all twelve launches the card was never opened or changed.
    EXPECT_EQ(world->Calls(drivePath(1), Op::Open), opens);
    EXPECT_EQ(Card(1), card);
    // The files are listed before the current folder is put back.
    const auto files = folderFiles(folder);
    std::filesystem::current_path(before);
    EXPECT_EQ(files.size(), 1u) << "only the file that was there";
    // The only file there is the one written before the launches. Nothing was created in the
    // current folder.
    EXPECT_EQ(files.count("C:card.img"), 1u);
}

}  // namespace
