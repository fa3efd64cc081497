// Whole jobs through the dialog, and the progress they show.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- whole jobs -----------------------------------------------------------------------

TEST_F(JobsTest, ABackupShowsEachPhaseAndEndsWithTheCardsBytes) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    // The third chunk of each pass waits: two chunks are done then. The
    // copy counts what reached the file, which is written behind the card:
    // the worker gets there once it waits for the held write. The
    // comparison counts on the card's side: the third read of its pass.
    const int chunks = (int)((kCard + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE);
    // The third write to the new image blocks. With 51,200-byte chunks, a 307,712-byte card needs
    // ceil(307,712 / 51,200) = 7 chunks, so the comparison gate below sits at read 7 + 3 = 10.
    Gate& copying = GateAt(kNewImage, Op::Write, 3);
    Gate& comparing = GateAt(drivePath(1), Op::Read, chunks + 3);
    fwtest::Click(dlg, IDC_BACKUP);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading...");
    EXPECT_EQ(fwtest::Text(dlg, IDC_PERCENT), "0");

    copying.AwaitReached();
    // The gate can be reached before the read counter settles at two chunks done (307,712 - 2 *
    // 51,200 = 205,312). Polling for up to about ten seconds keeps the percent check from racing
    // the worker without hanging when the count never arrives.
    for (int waited = 0; g_job.m_dwReadRemaining.load() != 205312 && waited < 10000; ++waited) Sleep(1);
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    // 307,712 bytes with 205,312 left: (307 - 205) * 100 / 307.
    EXPECT_EQ(Percent(), 33);
    EXPECT_EQ(fwtest::ProgressPosition(dlg, IDC_PROGRESS), 33);
    auto clip = fwtest::AnimationState(dlg, IDC_ANIMATION);
    EXPECT_EQ(clip.clip, (UINT)IDR_AVI_BACKUP);
    EXPECT_TRUE(clip.playing);
    // Lets the copy finish, so the worker runs on into the comparison pass and stops at its gate.
    copying.open = true;

    comparing.AwaitReached();
    // With the copy done, this backup tick shows 100, switches the status to comparing, and hands
    // over from the backup timer to the verify timer.
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Comparing...");
    EXPECT_FALSE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
    EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
    // The comparison gate holds its third read, so two of seven chunks are compared and the same
    // 33 comes out as in the copy.
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(Percent(), 33) << "the comparison counts from 0 again";
    // No message box appears while a job is still running; boxes come only at the end.
    EXPECT_TRUE(Shown().empty());
    comparing.open = true;

    WaitWorker();
    // The dialog learns that the worker finished only on a timer tick, so the final state is
    // checked after one more verify tick.
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(fwtest::ProgressPosition(dlg, IDC_PROGRESS), 100);
    // A successful backup shows only the eject box.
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
    // Three chunks of 51,200 give 153,600 bytes, well short of the card, so progress must be
    // measured against the image.
    const auto image = patternBytes(3 * TRANSFER_CHUNK_SIZE, 9);
    WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    // The gate holds the second card write, so one chunk of 51,200 is done and 102,400 remain:
    // (153 - 102) * 100 / 153 = 33.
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
    // A restore asks for confirmation before it starts, so that box comes before the eject box.
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kEject}));
    auto card = Card(1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin()));
    // Bytes past the image's end must keep the card's earlier pattern, since only the image's
    // length is written.
    EXPECT_TRUE(std::equal(card.begin() + (long)image.size(), card.end(), cardBefore.begin() + (long)image.size()))
        << "the rest of the card is untouched";
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, 0u);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(HostFile(), image) << "the image is kept";
}

// The image is opened once, by the launch, and held from before the
// question to the job's end: nobody else opens it meanwhile. Let go after
// the job, and after a No.
TEST_F(JobsTest, ARestoreOpensItsImageOnceAndHoldsItUntilTheJobEnds) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 4);
    WriteHost(image);
    // Tries a separate shared-read open of the image. A failure is read as the job still holding
    // the file.
    const auto othersOpen = [] {
        HANDLE file = CreateFileA(kImage.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
    };
    CCorvaneDlg& dlg = OpenDialog();
    // The confirmation box is answered No, so this first click must open the image, ask the
    // question and then release it without starting a job.
    answers = {IDNO};
    // Open calls are counted before each click, so only the opens made by that click are compared.
    int opens = world->Calls(kImage, Op::Open);
    fwtest::Click(dlg, IDC_RESTORE);
    EXPECT_EQ(world->Calls(kImage, Op::Open) - opens, 1);
    EXPECT_TRUE(othersOpen()) << "let go after a No";

    Gate& writing = GateAt(drivePath(1), Op::Write, 2);
    opens = world->Calls(kImage, Op::Open);
    fwtest::Click(dlg, IDC_RESTORE);
    writing.AwaitReached();
    EXPECT_EQ(world->Calls(kImage, Op::Open) - opens, 1) << "opened once, by the launch";
    EXPECT_FALSE(othersOpen()) << "held by the job";
    writing.open = true;
    FinishJob();
    EXPECT_EQ(Card(1), image);
    EXPECT_TRUE(othersOpen()) << "let go at the job's end";
}

// One failure scenario: the button that starts the job, a fault injected before the click, and the
// status, boxes and image state expected afterwards.
struct FailureCase {
    const char* name;
    int button;
    std::function<void(JobsTest&, platform::sim::SimWorld&)> fault;
    const char* status;
    std::vector<Box> boxes;  // after the launch's own
    bool imageKept;
};
// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public JobsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, IsShownReportedAndCleanedUp) {
    const FailureCase& c = GetParam();
    AddCard(1, 'E');
    // A restore needs an existing image to read; a backup creates its own.
    if (c.button == IDC_RESTORE) WriteHost(patternBytes(kCard, 3));
    CCorvaneDlg& dlg = OpenDialog();
    c.fault(*this, *world);
    fwtest::Click(dlg, c.button);
    FinishJob();
    std::vector<Box> expected = c.boxes;
    // Every restore case first shows the confirmation box, so it is prepended to the listed boxes.
    if (c.button == IDC_RESTORE) expected.insert(expected.begin(), confirmRestore('E'));
    EXPECT_EQ(Shown(), expected);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), c.status);
    // A failed backup must leave no image behind, while a failed restore must keep its source
    // image.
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
                        // Changes a byte in the fourth chunk of the new image as it is read back.
                        // The copy itself succeeds, and only the comparison can catch the
                        // mismatch.
                        w.AddFlip(FlipOnRead{kNewImage, 3 * TRANSFER_CHUNK_SIZE + 5, 1, 0x40});
                    },
                    "Read Error.",
                    {kBackupFailed, kEject},
                    false},
        // The launch opened the image; the worker cannot move to its start.
        FailureCase{"restore_image_not_opened_by_the_worker",
                    IDC_RESTORE,
                    [](JobsTest&, platform::sim::SimWorld& w) { w.AddFault(Fault{kImage, Op::Seek, 1}); },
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
                        // Changes a byte in the third chunk as it is read back from the card, so
                        // the written data looks wrong only when it is verified.
                        w.AddFlip(FlipOnRead{drivePath(1), 2 * TRANSFER_CHUNK_SIZE + 9, 1, 0x01});
                    },
                    "Write Error.",
                    {kRestoreFailed, kEject},
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- progress arithmetic ---------------------------------------------------------------

TEST(JobPercentTable, WholePercentsOfTheRemainingThousands) {
    // Percent is computed on whole thousands. For example, 2,500 total with 1,400 remaining gives
    // (2 - 1) * 100 / 2 = 50, and 1,000 with 999 remaining gives (1 - 0) * 100 / 1 = 100.
    struct Case {
        ULONGLONG total, remaining;
        int percent;
    };
    // A total below 1,000 has zero thousands, and those rows expect 0 rather than a division by
    // zero. The 6,000,000,000-byte row checks that sizes above 32 bits still give 50.
    const Case cases[] = {
        {1000000, 1000000, 0}, {1000000, 999999, 0}, {1000000, 999, 100}, {1000000, 500000, 50},
        {2500, 1400, 50},      {2500, 2500, 0},      {999, 999, 0},       {999, 1, 0},
        {0, 0, 0},             {1000, 999, 100},     {6000000000ull, 3000000000ull, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(JobPercent(c.total, c.remaining), c.percent) << c.total << "/" << c.remaining;
}

// A 700-byte image has no whole thousand, so progress stays at 0 during the job and reaches 100
// only when the job completes.
TEST_F(JobsTest, AJobBelowAThousandBytesShows0ThenAnd100AtTheEnd) {
    AddCard(1, 'E');
    WriteHost(patternBytes(700, 6));
    CCorvaneDlg& dlg = OpenDialog();
    // The gate holds the very first card write, so the tick sees nothing written yet.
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
    // Zeroing the remaining count shows that even a finished-looking count does not let a foreign
    // timer id advance or end the job.
    g_job.m_dwReadRemaining = 0;  // even a finished count is not this timer's
    for (UINT_PTR id : {3u, 7u, 1000u}) fwtest::FireTimer(dlg, id);
    // Every control must look exactly as it did before the foreign ticks.
    EXPECT_EQ(fwtest::Controls(dlg), before);
    EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_BACKUP);
    EXPECT_TRUE(Shown().empty());
    // The copying gate is never opened, so the job is told to stop through its stop event.
    SetEvent(g_job.m_hStopEvent);
}

}  // namespace
