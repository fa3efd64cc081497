// Compressed and sparse images in whole jobs; crafted and expanding ones.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// Zeros past the card of the images a little larger than it: three pieces
// of a raw image's read, and a bit.
constexpr ULONGLONG kTail = (3ull << 20) + 4096;
const Box kWithoutTail = fromWorker({"The data is larger than the CF card, but its last 3 MB, past the card's size, "
                                     "are empty.\nDo you recover it without them?",
                                     "Message", MB_YESNO | MB_ICONINFORMATION});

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

// Larger than the card by zeros alone: read through past the card before
// the card is written, asked about by the worker (where the stream had to
// be read first), and on Yes the card is the image's first card-size bytes,
// read back; on No nothing is written. One byte that is not zero, at the
// very end, and the refusal stays. The image file is never changed.
TEST_P(CompressedTest, AnImageLargerThanTheCardByZerosIsAskedAboutAndOneWithDataIsRefused) {
    AddCard(1, 'E');
    const auto before = Card(1);
    const auto card = patternBytes(kCard, 7);
    auto raw = card;
    raw.resize(kCard + kTail);
    struct Case {
        const char* name;
        bool dataAtTheEnd;
        int answer;
    };
    for (const Case& c : {Case{"yes", false, IDYES}, Case{"no", false, IDNO}, Case{"data at the end", true, IDYES}}) {
        SCOPED_TRACE(c.name);
        world->DriveStorage(1)->Write(0, before.data(), before.size());
        raw.back() = c.dataAtTheEnd ? 1 : 0;
        const std::string name = MakeImage(raw);
        const auto file = HostFile(GetParam().name);
        CCorvaneDlg& dlg = OpenDialog();
        boxes.clear();
        answers = {IDYES, c.answer};
        const int writes = world->Calls(drivePath(1), Op::Write);
        Restore(dlg, name);
        if (c.dataAtTheEnd) {
            EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), fromWorker(kTooLarge), kRestoreFailed, kEject}));
        } else if (c.answer == IDYES) {
            EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), fromWorker(kWithoutTail), kEject}));
            EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
            EXPECT_EQ(Card(1), card);
            EXPECT_EQ(world->Calls(drivePath(1), Op::Write) - writes,
                      (int)((kCard + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE))
                << "every request written once";
        } else {
            EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), fromWorker(kWithoutTail), kEject}))
                << "a No is no failure";
            EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "");
        }
        if (c.dataAtTheEnd || c.answer == IDNO) {
            EXPECT_EQ(world->Calls(drivePath(1), Op::Write), writes);
            EXPECT_EQ(Card(1), before);
        }
        EXPECT_EQ(HostFile(GetParam().name), file) << "a restore never changes its image";
        EXPECT_FALSE(world->DriveLocked(1));
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedTest, ::testing::ValuesIn(kCompressed), TestName);

// A raw image larger than the card by zeros: the launch reads what lies
// past the card and asks, before the card is opened; Yes writes the card's
// size of it and reads it back, No leaves the card as it was. A byte that is
// not zero anywhere past the card, and the refusal stays, as early as ever.
TEST_F(JobsTest, ARawImageLargerThanTheCardByZerosIsAskedAboutAndOneWithDataIsRefused) {
    AddCard(1, 'E');
    const auto before = Card(1);
    const auto card = patternBytes(kCard, 7);
    struct Case {
        const char* name;
        ULONGLONG dataAt;  // past the card; 0: none
        int answer;
    };
    const Case kCases[] = {
        {"yes", 0, IDYES},
        {"no", 0, IDNO},
        {"data right past the card", 1, IDYES},
        {"data at the very end", kTail, IDYES},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        world->DriveStorage(1)->Write(0, before.data(), before.size());
        auto image = card;
        image.resize(kCard + kTail);
        if (c.dataAt) image[kCard + c.dataAt - 1] = 0x40;
        WriteHost(image);
        CCorvaneDlg& dlg = OpenDialog();
        boxes.clear();
        answers = {IDYES, c.answer};
        const int opens = world->Calls(drivePath(1), Op::Open);
        const int writes = world->Calls(drivePath(1), Op::Write);
        fwtest::TypeText(dlg, IDC_FILE_NAME, kImage);
        fwtest::Click(dlg, IDC_RESTORE);
        FinishJob();
        if (c.dataAt) {
            EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kTooLarge}));
        } else {
            const Box asked{kWithoutTail.text, kWithoutTail.caption, kWithoutTail.type};
            EXPECT_EQ(Shown(), c.answer == IDYES ? (std::vector<Box>{confirmRestore('E'), asked, kEject})
                                                 : (std::vector<Box>{confirmRestore('E'), asked}));
        }
        if (c.answer == IDYES && !c.dataAt) {
            EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
            EXPECT_EQ(Card(1), card);
            EXPECT_EQ(world->Calls(drivePath(1), Op::Write) - writes,
                      (int)((kCard + TRANSFER_CHUNK_SIZE - 1) / TRANSFER_CHUNK_SIZE));
        } else {
            EXPECT_EQ(world->Calls(drivePath(1), Op::Open), opens) << "the card was never opened";
            EXPECT_EQ(Card(1), before);
            ExpectJobLook(false);
        }
        EXPECT_EQ(HostFile(), image) << "a restore never changes its image";
        EXPECT_FALSE(world->DriveLocked(1));
        EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    }
}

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

// A .gz of what the shell command writes, its last four bytes (the
// stream's length) cut off.
class CutGzipTest : public JobsTest {
protected:
    void MakeCutGzip(const std::string& source) {
        ASSERT_EQ(Shell("cd " + Quoted(folder) + " && " + source + " | gzip -9 > zeros.img.gz"), 0);
        auto bytes = HostFile("zeros.img.gz");
        bytes.resize(bytes.size() - 4);
        WriteHost(bytes, "zeros.img.gz");
    }
};

// A .gz that expands to two hundred times the card, with a byte that is not
// zero right past the card: the count stops there and the restore is
// refused as too large, the card untouched. Its last bytes are cut, so a
// count that went on to the end would have failed there instead of saying
// too large.
TEST_F(CutGzipTest, AGzipExpandingPastTheCardIsRefusedAsTooLargeOnceCountedPastIt) {
    AddCard(1, 'E');
    const auto before = Card(1);
    MakeCutGzip("{ head -c " + std::to_string(kCard) + " /dev/zero; printf '\\001'; head -c 64M /dev/zero; }");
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

// Zeros alone past the card, but the stream is cut: zeros are told only of a
// whole stream that checked, so nothing is asked, the restore fails at the
// cut, and the card is untouched.
TEST_F(CutGzipTest, ACutGzipOfZerosPastTheCardFailsWithoutAskingAnything) {
    AddCard(1, 'E');
    const auto before = Card(1);
    MakeCutGzip("head -c 16M /dev/zero");
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::TypeText(dlg, IDC_FILE_NAME, "C:\\zeros.img.gz");
    fwtest::Click(dlg, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kRestoreFailed, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Write), 0);
    EXPECT_EQ(Card(1), before);
    EXPECT_FALSE(world->DriveLocked(1));
}

}  // namespace
