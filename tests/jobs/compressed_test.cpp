// Compressed and sparse images in whole jobs; crafted and expanding ones.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- compressed and sparse images -------------------------------------------------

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

// ---- crafted and expanding images ----------------------------------------------

// Zip archives whose records point outside the file, at offsets that wrap
// past 2^64, and a sparse gigabyte ending in such a locator: refused at the
// launch or failed by the worker, never a crash, and the card never written.
TEST_F(JobsTest, ACraftedZipIsRefusedAndNeverReachesTheCard) {
    AddCard(1, 'E');
    const auto data = patternBytes(3000, 3);
    const auto before = Card(1);
    using crafted::Zip64Field;
    const std::pair<const char*, crafted::Bytes> kCrafted[] = {
        {"locator near 2^64", crafted::Zip64(data, Zip64Field::RecordOffset, ~0ULL - 15)},
        {"directory offset wraps", crafted::Zip64(data, Zip64Field::DirectoryOffset, ~0ULL - 15)},
        {"local header offset wraps", crafted::Zip64(data, Zip64Field::LocalOffset, ~0ULL - 7)},
        {"sparse gigabyte", crafted::Zip64Tail(~0ULL - 15)},
    };
    for (const auto& [label, bytes] : kCrafted) {
        SCOPED_TRACE(label);
        if (std::string(label) == "sparse gigabyte") {
            const off_t size = 1LL << 30;
            const int fd = open(Host("crafted.zip").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, size), 0);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), size - (off_t)bytes.size()), (ssize_t)bytes.size());
            close(fd);
        } else {
            WriteHost(bytes, "crafted.zip");
        }
        CCorvaneDlg& dlg = OpenDialog();
        boxes.clear();
        fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\crafted.zip");
        fwtest::Click(dlg, IDC_RESTORE);
        FinishJob();
        const std::vector<Box> shown = Shown();
        EXPECT_TRUE(shown == (std::vector<Box>{confirmRestore('E'), kNotFound}) ||
                    shown == (std::vector<Box>{confirmRestore('E'), kRestoreFailed, kEject}))
            << ::testing::PrintToString(shown);
        EXPECT_NE(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
        EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);
        EXPECT_FALSE(world->DriveLocked(1));
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    }
    EXPECT_EQ(Card(1), before);
}

// A .gz of zeros that expands to ten times the card: the count stops once
// it passes the card's size and the restore is refused as too large, the
// card untouched. Its last bytes are cut, so a count that went on to the
// end would have failed there instead of saying too large.
TEST_F(JobsTest, AGzipExpandingPastTheCardIsRefusedAsTooLargeOnceCountedPastIt) {
    AddCard(1, 'E');
    const auto before = Card(1);
    ASSERT_EQ(Shell("cd " + Quoted(folder) + " && head -c 64M /dev/zero | gzip -9 > zeros.img.gz"), 0);
    auto bytes = HostFile("zeros.img.gz");
    bytes.resize(bytes.size() - 4);
    WriteHost(bytes, "zeros.img.gz");
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\zeros.img.gz");
    fwtest::Click(dlg, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), fromWorker(kTooLarge), kRestoreFailed, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);
    EXPECT_EQ(Card(1), before);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
}

}  // namespace
