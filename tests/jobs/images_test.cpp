// The image file: the old one survives until the new one is verified; leftovers.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- the old image survives until the new one is verified -------------------------------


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

}  // namespace
