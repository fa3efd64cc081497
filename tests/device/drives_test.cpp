// The drive list, the card's capacity, selection and Refresh, on simulated
// machines and on the Linux backend over a made-up sysfs.
#include "tests/support/dialog_fixture.h"
#include "tests/support/fake_machine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using platform::sim::CardSpec;
using platform::sim::Fault;
using platform::sim::Geometry;
using platform::sim::MemoryStorage;
using platform::sim::Op;

namespace {

// A disk of the simulated machine: its MBR carries the signature.
struct Disk {
    int number;
    bool removable;
    std::vector<char> letters;
    DWORD signature = 0;
    bool medium = true;
};

CardSpec specOf(const Disk& d) {
    CardSpec spec;
    spec.removable = d.removable;
    spec.medium = d.medium;
    spec.letters = d.letters;
    spec.storage = MemoryStorage(8 << 20);
    BYTE sector[512] = {};
    for (int i = 0; i < 4; ++i) sector[440 + i] = (BYTE)(d.signature >> (8 * i));
    sector[510] = 0x55;
    sector[511] = 0xAA;
    spec.storage->Write(0, sector, sizeof sector);
    return spec;
}

struct Machine {
    const char* name;
    std::vector<Disk> disks;
    std::vector<std::pair<std::string, std::string>> rows;  // number, letter
    std::vector<std::string> items;
    // Paths that must never be opened.
    std::vector<std::string> neverOpened = {};
};

void PrintTo(const Machine& m, std::ostream* os) { *os << m.name; }

const Disk kSystemDisk{0, false, {'C'}, 0x0C0C0C0C};

class DriveListTest : public DialogFixture, public ::testing::WithParamInterface<Machine> {};

TEST_P(DriveListTest, ListsTheRemovableCardsUnderTheirLetters) {
    const Machine& m = GetParam();
    for (const Disk& d : m.disks) world->AddDrive(d.number, specOf(d));
    CCorvaneDlg& dlg = OpenDialog();

    for (int row = 0; row < DRIVE_TABLE_SIZE; ++row) {
        const std::string number = g_driveTable[row].szDriveNumber, letter = g_driveTable[row].szDriveLetter;
        if (row < (int)m.rows.size()) {
            EXPECT_EQ(number, m.rows[row].first) << "row " << row;
            EXPECT_EQ(letter, m.rows[row].second) << "row " << row;
        } else {
            EXPECT_EQ(letter, "") << "row " << row << " should be empty";
        }
    }
    EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE), m.items);
    const bool any = !m.items.empty();
    EXPECT_EQ(fwtest::Selection(dlg, IDC_DRIVE), any ? 0 : CB_ERR);
    EXPECT_EQ(g_bBackupEnabled, any ? 1 : 0);
    EXPECT_EQ(g_bRestoreEnabled, any ? 1 : 0);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_BACKUP), any ? (UINT)IDB_BACKUP_ON : (UINT)IDB_BACKUP_OFF);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_RESTORE), any ? (UINT)IDB_RESTORE_ON : (UINT)IDB_RESTORE_OFF);
    const auto opens = world->Opens();
    for (const std::string& path : m.neverOpened)
        EXPECT_EQ(std::count(opens.begin(), opens.end(), path), 0) << path << " was opened";
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, DriveListTest,
    ::testing::Values(
        Machine{"no_removable_drive", {kSystemDisk}, {}, {}},
        Machine{"two_cards_listed_by_drive_number",
                {kSystemDisk, {3, true, {'F'}, 0x33}, {1, true, {'G'}, 0x11}},
                {{"1", "G"}, {"3", "F"}},
                {"G Drive", "F Drive"}},
        Machine{"a_reader_without_medium", {kSystemDisk, {2, true, {'E'}, 0x22, false}}, {}, {}},
        Machine{"two_volumes_take_the_first_letter", {kSystemDisk, {1, true, {'H', 'E'}, 0x44}}, {{"1", "E"}}, {"E Drive"}},
        Machine{"equal_signatures_get_different_letters",
                {{1, true, {'E'}, 0}, {2, true, {'F'}, 0}},
                {{"1", "E"}, {"2", "F"}},
                {"E Drive", "F Drive"}},
        Machine{"a_signature_shared_with_the_system_disk",
                {kSystemDisk, {1, true, {'E'}, kSystemDisk.signature}},
                {{"1", "C"}},
                {"C Drive"}},
        Machine{"volumes_on_a_and_b_are_never_opened",
                {{1, true, {'A'}, 0x55}, {2, true, {'B'}, 0x66}},
                {},
                {},
                {"\\\\.\\A:", "\\\\.\\B:"}},
        Machine{"drive_ten_is_never_probed", {{10, true, {'E'}, 0x77}}, {}, {}, {"\\\\.\\PhysicalDrive10"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- capacity -------------------------------------------------------------------------

TEST(DriveSize, TextFromTheWholeKibibytes) {
    struct Case {
        ULONGLONG bytes;
        const char* text;
    };
    const Case cases[] = {
        {3970ull * 16 * 63 * 512, "1.91GB"}, {993ull * 16 * 63 * 512, "488.74MB"},
        {(1ull << 30) - 1, "1024.00MB"},     {1ull << 30, "1.00GB"},
        {1023, "0.00MB"},                    {32000000000ull, "29.80GB"},
    };
    for (const Case& c : cases) {
        char text[64];
        FormatDriveSize(c.bytes, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
    DISK_GEOMETRY g{};
    g.Cylinders.QuadPart = 62500000;
    g.TracksPerCylinder = 1;
    g.SectorsPerTrack = 1;
    g.BytesPerSector = 512;
    EXPECT_EQ(DriveCapacity(g), 32000000000ull) << "no 32-bit wrap";
}

class DeviceInfoTest : public DialogFixture {
protected:
    // A card as large as its geometry says, on sparse storage.
    void AddCard(int number, char letter, Geometry geometry) {
        CardSpec spec = specOf({number, true, {letter}, (DWORD)(0x1000 + number)});
        BYTE sector[512];
        spec.storage->Read(0, sector, sizeof sector);
        spec.storage = MemoryStorage((ULONGLONG)geometry.cylinders * geometry.tracksPerCylinder *
                                     geometry.sectorsPerTrack * geometry.bytesPerSector);
        spec.storage->Write(0, sector, sizeof sector);
        spec.geometry = geometry;
        world->AddDrive(number, spec);
    }
};

TEST_F(DeviceInfoTest, TheSelectedCardsSizeBecomesTheJobSize) {
    AddCard(1, 'E', {3970, 16, 63, 512});
    AddCard(2, 'F', {62500000, 1, 1, 512});  // 32 GB
    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "1.91GB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), 2048901120ull);

    fwtest::Select(dlg, IDC_DRIVE, 1);
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "29.80GB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), 32000000000ull);
    EXPECT_EQ(g_bBackupEnabled, 1);
    EXPECT_EQ(g_bRestoreEnabled, 1);
    // The probe's lock is let go again.
    EXPECT_FALSE(world->DriveLocked(2));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeviceInfoTest, ACardInUseIsReportedAndLeavesTheSizeAlone) {
    AddCard(1, 'E', {993, 16, 63, 512});
    AddCard(2, 'F', {3970, 16, 63, 512});
    world->SetInUse(2, true);
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::Select(dlg, IDC_DRIVE, 1);
    auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Specified drive is being used.\nQuit the application, and execute it again.");
    EXPECT_EQ(shown[0].caption, "Message");
    EXPECT_EQ(shown[0].type, (UINT)(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(shown[0].owner, DialogWindow());
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "488.74MB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), 512483328ull);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_BACKUP), (UINT)IDB_BACKUP_ON);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_RESTORE), (UINT)IDB_RESTORE_ON);
}

TEST_F(DeviceInfoTest, AFailedGeometryQueryIsShownInTheStatusLine) {
    AddCard(1, 'E', {993, 16, 63, 512});
    AddCard(2, 'F', {3970, 16, 63, 512});
    // The list asks three times (geometry, layout, medium); the selection's
    // probe asks for the medium, then for the size: the fifth query.
    world->AddFault(Fault{"\\\\.\\PhysicalDrive2", Op::Control, 5, ERROR_NOT_READY});
    CCorvaneDlg& dlg = OpenDialog();
    fwtest::Select(dlg, IDC_DRIVE, 1);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Failed to read the device information.");
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "488.74MB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), 512483328ull);
    EXPECT_FALSE(world->DriveLocked(2)) << "unlocked after the failed query";
    EXPECT_TRUE(Boxes().empty());
}

// ---- Refresh -------------------------------------------------------------------------

TEST_F(DeviceInfoTest, RefreshFollowsTheCardsAndIsRefusedDuringAJob) {
    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_TRUE(fwtest::Items(dlg, IDC_DRIVE).empty());
    EXPECT_EQ(g_bBackupEnabled, 0);

    // A card is inserted.
    AddCard(1, 'E', {993, 16, 63, 512});
    fwtest::Click(dlg, IDC_REFRESH);
    EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"E Drive"});
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "488.74MB");
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_BACKUP), (UINT)IDB_BACKUP_ON);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_RESTORE), (UINT)IDB_RESTORE_ON);

    // While a job runs nothing changes, whatever the hardware does.
    g_job.m_nJobKind = JOB_BACKUP;
    AddCard(2, 'F', {3970, 16, 63, 512});
    const size_t opens = world->Opens().size();
    fwtest::Click(dlg, IDC_REFRESH);
    EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"E Drive"});
    EXPECT_EQ(world->Opens().size(), opens);
    g_job.m_nJobKind = JOB_NONE;

    // The only card is taken out: an empty list, both buttons off, the size kept.
    world->RemoveDrive(1);
    world->RemoveDrive(2);
    fwtest::Click(dlg, IDC_REFRESH);
    EXPECT_TRUE(fwtest::Items(dlg, IDC_DRIVE).empty());
    EXPECT_EQ(fwtest::Selection(dlg, IDC_DRIVE), CB_ERR);
    EXPECT_EQ(g_bBackupEnabled, 0);
    EXPECT_EQ(g_bRestoreEnabled, 0);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_BACKUP), (UINT)IDB_BACKUP_OFF);
    EXPECT_EQ(fwtest::ImageId(dlg, IDC_RESTORE), (UINT)IDB_RESTORE_OFF);
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "488.74MB");
    EXPECT_EQ(g_driveTable[0].szDriveLetter[0], 0);
}

// ---- the Linux backend ------------------------------------------------------------------

class LinuxDrives : public DialogFixture {
protected:
    // The job a click started, to its end: the worker waited for, then the
    // dialog's running timer fired until none runs.
    void FinishJob() {
        for (int tick = 0; tick < 6; ++tick) {
            while (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()) Sleep(1);
            const UINT_PTR none = 99;
            UINT_PTR running = none;
            for (UINT_PTR id : {TIMER_BACKUP, TIMER_RESTORE, TIMER_VERIFY})
                if (fwtest::TimerRunning(*dialog, id)) running = id;
            if (running == none) return;
            fwtest::FireTimer(*dialog, running);
        }
        ADD_FAILURE() << "the job never finished";
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const RecordedBox& box : Boxes()) texts.push_back(box.text);
        return texts;
    }
    std::vector<unsigned char> FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::FakeMachine m;
};

const char kConfirmRestoreOnD[] = "Data will be recovered in the D drive .\nDo you continue this process?";
const char kRestoreFailed[] = "Failed to recovery the data.";

// The system disk's partition holds /, so it is C:; the card, a whole disk
// without partitions, is the next volume: D:.
TEST_F(LinuxDrives, ACardIsFoundLetteredAndMeasured) {
    const uint64_t cardBytes = 16 << 20;
    m.AddDisk({.name = "sda", .bytes = 64 << 20, .parts = {{1, 2048, 100000}}});
    m.AddDisk({.name = "sdb", .bytes = cardBytes, .removable = true});
    testsupport::writeBytes(m.Node("sda"), 0, testsupport::mbr(0x5DA5DA00, true, 2048, 100000));
    testsupport::writeBytes(m.Node("sdb"), 0, testsupport::mbr(0xCAFEF00D, true));
    m.MountNode("sda1", "/");
    platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots));

    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"D Drive"});
    EXPECT_STREQ(g_driveTable[0].szDriveNumber, "1");
    EXPECT_STREQ(g_driveTable[0].szDriveLetter, "D");
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "16.00MB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), cardBytes);
    EXPECT_TRUE(Boxes().empty());

    // Its file system mounted by the desktop, nothing busy on it: the card
    // is free, measured, and left mounted; only a job's start unmounts.
    m.MountNode("sdb", m.Folder("card"));
    g_job.m_dwTotalBytes.store(0);
    fwtest::Click(dlg, IDC_REFRESH);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "16.00MB");
    EXPECT_EQ(g_job.m_dwTotalBytes.load(), cardBytes);
    EXPECT_TRUE(m.unmounts.empty());
    EXPECT_EQ(m.MountsAt(m.Folder("card")), 1);

    // Held by another device (a mapper set up on it), the card is in use.
    m.Hold(m.Sys("sdb"));
    fwtest::Click(dlg, IDC_REFRESH);
    auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Specified drive is being used.\nQuit the application, and execute it again.");
}

// Cards no MBR signature tells apart (blank, cloned) and a GPT system disk
// whose protective MBR answers 0 like a blank card: each card is listed
// under its own volume's letter. A built-in SD slot is a card; an eMMC is not.
TEST_F(LinuxDrives, EachCardUnderItsOwnLetterSdSlotsIncluded) {
    using testsupport::mbr;
    m.AddDisk({.name = "mmcblk0", .mmcType = "SD"});   // 0: D:, SD slot, blank
    m.AddDisk({.name = "mmcblk1", .mmcType = "MMC"});  // 1: E:, eMMC
    m.AddDisk({.name = "sda", .bytes = 64 << 20, .parts = {{1, 2048, 100000}}});  // 2: C:
    m.AddDisk({.name = "sdb", .removable = true});     // 3: F:, blank
    m.AddDisk({.name = "sdc", .removable = true});     // 4: G:, clone
    m.AddDisk({.name = "sdd", .removable = true});     // 5: H:, clone
    testsupport::writeBytes(m.Node("sda"), 0, mbr(0, true, 2048, 100000));
    testsupport::writeBytes(m.Node("sdc"), 0, mbr(0x0C10E000, true));
    testsupport::writeBytes(m.Node("sdd"), 0, mbr(0x0C10E000, true));
    m.MountNode("sda1", "/");
    platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots));

    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_EQ(fwtest::Items(dlg, IDC_DRIVE), (std::vector<std::string>{"D Drive", "F Drive", "G Drive", "H Drive"}));
    const std::vector<std::string> numbers = {"0", "3", "4", "5"};
    for (size_t row = 0; row < numbers.size(); ++row) EXPECT_EQ(g_driveTable[row].szDriveNumber, numbers[row]);
    EXPECT_TRUE(Boxes().empty());
}

// A kernel before diskseq: the card is known by its print. One put in the
// reader after the list was made, of the same size, is never written; after
// Refresh it is the listed card and takes the restore.
TEST_F(LinuxDrives, ACardSwappedSinceTheListIsNeverWrittenWithoutDiskseq) {
    constexpr uint64_t kCard = 1 << 20;
    m.AddDisk({.name = "sda", .bytes = 4 << 20, .parts = {{1, 2048, 4096}}});
    m.AddDisk({.name = "sdb", .bytes = kCard, .removable = true, .diskseq = false, .wwid = "naa.5000000000000001"});
    m.MountNode("sda1", "/");
    platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots));
    const std::string image = (folder / "image.bin").string();
    std::ofstream(image, std::ios::binary).write((const char*)testsupport::pattern(kCard, 7).data(), kCard);

    CCorvaneDlg& dlg = OpenDialog();
    ASSERT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"D Drive"});
    fwtest::TypeText(dlg, IDC_FILE_NAME, image);
    m.NewMedium("sdb", 9);
    const auto swapped = testsupport::readBytes(m.Node("sdb"), 0, kCard);
    fwtest::Click(dlg, IDC_RESTORE);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kConfirmRestoreOnD, kRestoreFailed}));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_EQ(testsupport::readBytes(m.Node("sdb"), 0, kCard), swapped) << "a card the list never showed was written";

    fwtest::Click(dlg, IDC_REFRESH);
    fwtest::Click(dlg, IDC_RESTORE);
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Writing is completed.");
    EXPECT_EQ(testsupport::readBytes(m.Node("sdb"), 0, kCard), FileBytes(image));
}

// A blank card in a USB reader, without diskseq and without udev's ids:
// nothing tells it from another blank card put in after the list was made.
// No job starts on it: nothing reaches the card or the image.
TEST_F(LinuxDrives, ACardNothingTellsApartTakesNoJob) {
    constexpr uint64_t kCard = 1 << 20;
    m.AddDisk({.name = "sda", .bytes = 4 << 20, .parts = {{1, 2048, 4096}}});
    m.AddDisk({.name = "sdb", .bytes = kCard, .removable = true, .diskseq = false});
    const std::vector<unsigned char> blank(kCard, 0);
    testsupport::writeBytes(m.Node("sdb"), 0, blank);
    m.MountNode("sda1", "/");
    platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots));
    const std::string image = (folder / "image.bin").string();
    std::ofstream(image, std::ios::binary).write((const char*)testsupport::pattern(kCard, 7).data(), kCard);

    struct Job {
        UINT button;
        const char* notDone;
        const char* failed;
    };
    for (const Job& job : {Job{IDC_BACKUP, "Reading is completed.", "Failed to backup the data."},
                           Job{IDC_RESTORE, "Writing is completed.", kRestoreFailed}}) {
        SCOPED_TRACE(job.failed);
        boxes.clear();
        CCorvaneDlg& dlg = OpenDialog();
        ASSERT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"D Drive"});
        // Listed, but a medium nobody can tell is never measured for a job.
        EXPECT_EQ(fwtest::Text(dlg, IDC_DRIVE_SIZE), "");
        const std::string path = (folder / (job.button == IDC_BACKUP ? "card.bin" : "image.bin")).string();
        fwtest::TypeText(dlg, IDC_FILE_NAME, path);
        fwtest::Click(dlg, job.button);
        FinishJob();
        EXPECT_NE(fwtest::Text(dlg, IDC_STATUS), job.notDone);
        const auto shown = BoxTexts();
        EXPECT_NE(std::find(shown.begin(), shown.end(), job.failed), shown.end());
        EXPECT_EQ(testsupport::readBytes(m.Node("sdb"), 0, kCard), blank);
        fwtest::Close(dlg);
        dialog.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "card.bin")) << "a backup of an unknown medium was kept";
}

// Eleven readers come and go while the program runs, each pulled before the
// next arrives, Refresh between: every one is listed, and the number of the
// card the list still shows never passes to the next. Then eleven sticks
// come and go with no Refresh between, and the card that follows is listed
// at the next Refresh and backed up whole.
TEST_F(LinuxDrives, ElevenCardsComeAndGoAndTheLastIsStillListed) {
    constexpr uint64_t kCard = 1 << 20;
    m.AddDisk({.name = "sda", .bytes = 4 << 20, .parts = {{1, 2048, 4096}}});
    m.MountNode("sda1", "/");
    auto backend = std::make_shared<platform::LinuxBackend>(m.roots);
    platform::SetBackend(backend);
    CCorvaneDlg& dlg = OpenDialog();
    EXPECT_TRUE(fwtest::Items(dlg, IDC_DRIVE).empty());
    std::string card, listedNumber;
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const std::string previous = card;
        card = std::string("sd") + (char)('b' + i);
        if (!previous.empty()) m.RemoveDisk(previous);
        m.AddDisk({.name = card, .bytes = kCard, .removable = true});
        testsupport::writeBytes(m.Node(card), 0, testsupport::pattern(kCard, 20 + i));
        const std::vector<std::string> numbers = backend->PhysicalDrives();
        const int number = (int)(std::find(numbers.begin(), numbers.end(), card) - numbers.begin());
        EXPECT_NE(std::to_string(number), listedNumber) << "the list still names that number";
        EXPECT_STREQ(g_driveTable[0].szDriveNumber, listedNumber.c_str());

        fwtest::Click(dlg, IDC_REFRESH);
        ASSERT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"D Drive"});
        listedNumber = g_driveTable[0].szDriveNumber;
        EXPECT_EQ(listedNumber, std::to_string(number));
    }
    // Eleven sticks plugged and pulled between two Refreshes use up no number.
    m.RemoveDisk(card);
    for (int i = 0; i < 11; ++i) {
        const std::string stick = std::string("sdm") + (char)('a' + i);
        m.AddDisk({.name = stick, .removable = true});
        EXPECT_LT(backend->PhysicalDrives().size(), 4u);
        m.RemoveDisk(stick);
    }
    card = "sdz";
    m.AddDisk({.name = card, .bytes = kCard, .removable = true});
    testsupport::writeBytes(m.Node(card), 0, testsupport::pattern(kCard, 40));
    fwtest::Click(dlg, IDC_REFRESH);
    ASSERT_EQ(fwtest::Items(dlg, IDC_DRIVE), std::vector<std::string>{"D Drive"});

    const std::string image = (folder / "last.bin").string();
    fwtest::TypeText(dlg, IDC_FILE_NAME, image);
    fwtest::Click(dlg, IDC_BACKUP);
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(FileBytes(image), testsupport::readBytes(m.Node(card), 0, kCard));
    EXPECT_EQ(FileBytes(image).size(), kCard);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Quit the application, and eject the CF card from the PC."});
}

}  // namespace
