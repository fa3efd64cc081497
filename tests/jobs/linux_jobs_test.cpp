// Jobs on the Linux backend: over a made-up machine, and on loop devices.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- on the Linux backend over a made-up machine ----------------------------------------

// The system on sda, a USB stick (sdb), the card (sdc) and a fixed data disk
// (sdd): the stick is pulled after the drive list was made.
class LinuxJobsTest : public JobsTest {
protected:
    void SetUp() override {
        JobsTest::SetUp();
        // The drive list shows two rows, "D Drive" and "E Drive". The other tests treat D as the
        // stick (sdb) and E as the card (sdc), so the list is made while sdb is still present.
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
        // Snapshot of the first MiB of the fixed disk, so each test can show that the fixed disk
        // was not written.
        fixed = testsupport::readBytes(m.Node("sdd"), 0, 1 << 20);
    }
    testsupport::FakeMachine m;
    std::vector<unsigned char> fixed;
};

TEST_F(LinuxJobsTest, ARestoreAfterAStickIsPulledReachesOnlyTheCard) {
    // The stick goes after the list was made but before the click. Row 1 must still reach sdc,
    // with only the confirmation and the eject notice shown and no failure box.
    m.RemoveDisk("sdb");
    fwtest::Click(*dialog, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kEject}));
    const auto image = patternBytes(kCard, 7);
    // Only the first kCard bytes of the card are compared against the image's pattern.
    EXPECT_EQ(testsupport::readBytes(m.Node("sdc"), 0, kCard), std::vector<unsigned char>(image.begin(), image.end()));
    EXPECT_EQ(testsupport::readBytes(m.Node("sdd"), 0, 1 << 20), fixed) << "the fixed disk was written";
}

// The image's letter goes to another volume while the backup runs: the job
// keeps to the folder the launch resolved, and stopping it deletes nothing
// of the other volume, not even files of the same names.
TEST_F(LinuxJobsTest, ALetterThatMovesDuringABackupChangesNothing) {
    // The stick's partition is mounted at the first folder, so D: resolves there when the backup
    // is launched.
    const std::string first = m.Folder("first"), second = m.Folder("second");
    m.MountNode("sdb1", first);
    const auto other = patternBytes(4000, 3), otherNew = patternBytes(100, 4);
    // Files with the same names as the job's image and its temporary file are placed in the second
    // folder, with patterns unlike the job's, so any write or delete there shows up.
    std::ofstream(second + "/card.bin", std::ios::binary).write((const char*)other.data(), (std::streamsize)other.size());
    std::ofstream(second + "/~corvane0.tmp", std::ios::binary)
        .write((const char*)otherNew.data(), (std::streamsize)otherNew.size());
    fwtest::TypeText(*dialog, IDC_FILE_NAME, "D:\\card.bin");

    fwtest::Click(*dialog, IDC_BACKUP);
    // D: leaves with the stick, and the next disk to come takes it.
    m.RemoveDisk("sdb");
    m.AddDisk({.name = "sde", .removable = true});
    m.MountNode("sde", second);
    // After the swap, the job's paths still point into the first folder.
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
    // The temporary file in the first folder must be gone after Quit.
    EXPECT_FALSE(std::filesystem::exists(first + "/~corvane0.tmp")) << "the stopped job's own file is left";
    // Whether the image exists depends on how far the worker got, so only its size is checked, and
    // only when the file is present.
    if (std::filesystem::exists(first + "/card.bin")) {
        // It came through before Quit stopped it.
        EXPECT_EQ(bytesOf(first + "/card.bin").size(), 1u << 20);
    }
}

TEST_F(LinuxJobsTest, ACardPutInSinceTheListWasMadeIsNeverWritten) {
    // The card's medium is replaced after the list was made. Its new contents are snapshotted so
    // the test can show the restore left them untouched.
    m.NewMedium("sdc", 9);
    const auto card = testsupport::readBytes(m.Node("sdc"), 0, 1 << 20);
    fwtest::Click(*dialog, IDC_RESTORE);
    FinishJob();
    // The confirmation is shown, then the failure box. The job kind returns to JOB_NONE, and
    // neither the card nor the fixed disk is changed.
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kRestoreFailed}));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdc"), 0, 1 << 20), card);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdd"), 0, 1 << 20), fixed);

    // Refresh lists the new card, and then it is the one the job reaches.
    fwtest::Close(*dialog);
    // Reopening the dialog rebuilds the drive list, so row 1 now refers to the new medium.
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
    // 4 MiB plus three 512-byte sectors gives 4194304 + 1536 = 4195840 bytes, leaving a
    // three-sector tail past the last whole MiB.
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
    // Card 0 keeps its pattern but gets the MBR's disk-signature bytes (440 to 443) and the 0x55AA
    // boot signature. Card 1 holds only an MBR with a different signature.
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
    // A manual-reset event, created unsignalled.
    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> shown;
    // Every box text is recorded. The low nibble of the type selects the buttons: MB_YESNO is
    // answered Yes, and anything else OK.
    platform::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT type) {
        shown.push_back(text);
        return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
    });
    const std::string image = m.root + "/image.bin";
    char restoreLetter = 0;
    // Each run opens a fresh dialog and picks a row. It records that row's letter for the expected
    // confirmation text. Then it pumps for up to six rounds: each round waits for any worker
    // thread to clear, then fires whichever job timers are running, stopping once the job kind is
    // JOB_NONE.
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
        // The drive table and the quit flag are cleared so the second run starts without the first
        // run's state.
        std::memset(g_driveTable, 0, sizeof g_driveTable);
        g_job.m_bQuitting = 0;
    };
    run(IDC_BACKUP, 0);
    EXPECT_EQ(readBytes(image, 0, kSize), readBytes(backing[0], 0, kSize));
    // The restore runs from the image the backup just made, onto the other card (row 1).
    run(IDC_RESTORE, 1);
    EXPECT_EQ(readBytes(backing[1], 0, kSize), readBytes(backing[0], 0, kSize));
    // The backup shows only the eject notice. The restore shows the confirmation for the recorded
    // letter, then the eject notice.
    EXPECT_EQ(shown, (std::vector<std::string>{kEject.text, confirmRestore(restoreLetter).text, kEject.text}));
    platform::SetMessageBoxHandler(nullptr);
    CloseHandle(g_job.m_hStopEvent);
}

}  // namespace
