// Raw disks under Windows' rules, on the simulation.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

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

}  // namespace
