// Corvane on a real kernel: Debian's kernel in QEMU with an emulated USB
// card reader, the real corvane driven by keyboard in the guest
// (tests/vm/guest/cases.sh), and the bytes, the dialog's texts and QEMU's
// view of the card checked here on the host.
//
// VmRig.* builds the guest and shows the rig itself works; every other case
// boots a machine of its own. What the dialog shows comes from the guest's
// accessibility bus (tests/vm/guest/screen.py), what the card holds from its
// image file here, what QEMU makes of the reader from QMP.
#include "tests/vm/vm_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

using namespace vmrig;

Paths RigPaths() { return {CORVANE_SOURCE_DIR, CORVANE_VM_DIR "/guest", CORVANE_VM_DIR "/runs"}; }

// ---- what the program showed ----------------------------------------------------------

// One widget of a screen shot: "<indent><role>|<name>|<text>|<state>".
struct Widget {
    size_t depth = 0;
    std::string role, name, text, state;
};

std::vector<Widget> Widgets(const std::string& shot) {
    std::vector<Widget> widgets;
    std::stringstream lines(shot);
    for (std::string line; std::getline(lines, line);) {
        Widget w;
        while (w.depth < line.size() && line[w.depth] == ' ') ++w.depth;
        std::stringstream fields(line.substr(w.depth));
        std::getline(fields, w.role, '|');
        std::getline(fields, w.name, '|');
        std::getline(fields, w.text, '|');
        std::getline(fields, w.state);
        w.depth /= 2;
        widgets.push_back(w);
    }
    return widgets;
}

// The widgets inside the first top-level window (role, name).
std::vector<Widget> Window(const std::vector<Widget>& all, const std::string& role, const std::string& name) {
    std::vector<Widget> inside;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].depth != 1 || all[i].role != role || all[i].name != name) continue;
        for (size_t j = i + 1; j < all.size() && all[j].depth > 1; ++j) inside.push_back(all[j]);
        break;
    }
    return inside;
}

struct Shot {
    std::vector<Widget> widgets;
    bool present = false;

    std::vector<Widget> Main() const { return Window(widgets, "dialog", "Corvane"); }

    // The entries of the drive list.
    std::vector<std::string> Drives() const {
        std::vector<std::string> items;
        for (const Widget& w : Main())
            if (w.role == "list item") items.push_back(w.name);
        return items;
    }
    // What the drive list shows as chosen.
    std::string Chosen() const {
        for (const Widget& w : Main())
            if (w.role == "combo box") return w.name;
        return "(no drive list)";
    }
    // The label after "Drive Size": the card's size.
    std::string Size() const {
        const auto main = Main();
        for (size_t i = 0; i + 1 < main.size(); ++i)
            if (main[i].role == "label" && main[i].name == "Drive Size") return main[i + 1].name;
        return "(no size label)";
    }
    bool ShowsLabel(const std::string& text) const {
        for (const Widget& w : Main())
            if (w.role == "label" && w.name == text) return true;
        return false;
    }
    // The text of the message box of that title.
    std::string Box(const std::string& title) const {
        std::string text;
        for (const Widget& w : Window(widgets, "alert", title))
            if (w.role == "label" && !w.name.empty()) text += (text.empty() ? "" : " ") + w.name;
        return text;
    }
};

// ---- the cases ------------------------------------------------------------------------

constexpr uint64_t kCard = 32ull << 20;
const std::string kEjectNotice = "Quit the application, and eject the CF card from the PC.";
const std::string kInUse = "Specified drive is being used.\\nQuit the application, and execute it again.";

// Message boxes in the order shown: title and text.
using Boxes = std::vector<std::pair<std::string, std::string>>;

class VmCard : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = WhyNoMachine();
        if (!why.empty()) GTEST_SKIP() << why;
        paths_ = RigPaths();
        if (!fs::exists(paths_.guest / "vmlinuz") || !fs::exists(paths_.guest / "initramfs.gz"))
            GTEST_SKIP() << "the guest is not built: run the case VmRig.* first (ctest -L vm does)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        machine_.emplace(paths_, std::string(info->test_suite_name()) + "." + info->name());
    }

    void TearDown() override {
        if (!machine_) return;
        machine_->Stop();
        if (HasFailure()) {
            const std::string console = machine_->ConsoleText();
            std::cerr << "The guest's console (" << machine_->Console().string() << "), its end:\n"
                      << console.substr(console.size() > 6000 ? console.size() - 6000 : 0) << "\n"
                      << "The run's files are kept in " << machine_->Folder().string() << "\n";
        } else {
            std::error_code ignored;
            fs::remove_all(machine_->Folder(), ignored);
        }
    }

    fs::path File(const std::string& name) const { return machine_->Folder() / name; }

    // A case's guest half: cases.sh's function with its arguments.
    static std::string Script(const std::string& call, int cardPort) {
        return "CORVANE='" CORVANE_PROGRAM "'\nLIB='" CORVANE_SOURCE_DIR "/tests/vm/guest/lib.sh'\nCARD_PORT=" +
               std::to_string(cardPort) + "\n. \"$LIB\"\n. \"$(dirname \"$LIB\")/cases.sh\"\n" + call + "\n";
    }

    // Boots, runs the guest half to its end (calling during() meanwhile),
    // and checks that the guest script ended well.
    void Run(const std::vector<Disk>& disks, const std::string& call, int cardPort,
             const std::function<void()>& during = [] {}, std::chrono::minutes limit = 5min) {
        ASSERT_TRUE(machine_->Start(disks, Script(call, cardPort)))
            << "QEMU did not start: " << ReadFile(machine_->Folder() / "qemu.log").value_or("");
        during();
        const auto status = machine_->AwaitExit(limit);
        ASSERT_TRUE(status) << "the guest did not finish";
        report_ = machine_->Report();
        EXPECT_EQ(*status, 0) << "the guest's script failed: " << report_["failure"];
    }

    // A FAT file system on the card's partition, so that the guest can
    // mount it: by default the one partition MakeDiskImage makes.
    void FormatFat(const fs::path& card, uint64_t start = 2048, uint64_t sectors = 0, const char* label = "CARD") {
        const auto mkfs = FindProgram("mkfs.vfat");
        ASSERT_TRUE(mkfs) << "mkfs.vfat is missing (Debian package dosfstools; scripts/install-deps.sh installs it)";
        if (sectors == 0) sectors = fs::file_size(card) / 512 - start;
        const auto made = RunProgram({*mkfs, "-F", "32", "--offset", std::to_string(start), "-n", label, card.string(),
                                      std::to_string(sectors / 2)},
                                     File("mkfs.log").string(), 60s);
        ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0) << ReadFile(File("mkfs.log")).value_or("");
    }

    // A card of two FAT partitions, each half of what follows the first MiB.
    void MakeTwoPartitionCard(const fs::path& card, uint32_t signature, uint64_t seed) {
        MakeDiskImage(card, kCard, signature, seed);
        const uint32_t half = static_cast<uint32_t>((kCard / 512 - 2048) / 2);
        std::fstream file(card, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char slots[32] = {};
        for (int n = 0; n < 2; ++n) {
            const uint32_t start = 2048 + n * half;
            slots[16 * n + 4] = 0x0C;
            for (int i = 0; i < 4; ++i) {
                slots[16 * n + 8 + i] = static_cast<unsigned char>(start >> (8 * i));
                slots[16 * n + 12 + i] = static_cast<unsigned char>(half >> (8 * i));
            }
        }
        file.seekp(446);
        file.write(reinterpret_cast<const char*>(slots), sizeof slots);
        file.close();
        ASSERT_NO_FATAL_FAILURE(FormatFat(card, 2048, half, "CARD1"));
        ASSERT_NO_FATAL_FAILURE(FormatFat(card, 2048 + half, half, "CARD2"));
    }

    Shot ShotOf(const std::string& name) const {
        Shot shot;
        const auto text = ReadFile(machine_->Results() / "screens" / (name + ".txt"));
        shot.present = text.has_value() && !text->empty();
        if (text) shot.widgets = Widgets(*text);
        return shot;
    }

    // The boxes the guest recorded under prefix, in order: title and text.
    Boxes BoxesOf(const std::string& prefix) {
        Boxes boxes;
        for (int n = 1; report_.count(prefix + "-" + std::to_string(n)); ++n) {
            const std::string title = report_[prefix + "-" + std::to_string(n)];
            boxes.emplace_back(title, ShotOf(prefix + "-" + std::to_string(n)).Box(title));
        }
        return boxes;
    }

    // Quit, pressed once no job runs, ends corvane without asking.
    void ExpectQuitEndsIt() {
        EXPECT_EQ(report_["quit"], "exit 0");
        EXPECT_EQ(report_.count("quit-box"), 0u)
            << "Quit asked, in a " << report_["quit-box"] << " box: " << ShotOf("quit-box").Box(report_["quit-box"]);
    }

    void ExpectEjected(const std::string& id) {
        const auto state = QueryDrive(*machine_, id);
        ASSERT_TRUE(state) << "QEMU has no drive " << id;
        EXPECT_TRUE(state->trayOpen) << "the card was not ejected";
        EXPECT_FALSE(state->locked) << "the card is still locked in the reader";
    }

    // Waits for the guest's mark, then unplugs the device.
    void PullOn(const std::string& mark, const std::string& id) {
        ASSERT_TRUE(machine_->AwaitConsole("@@mark " + mark, 5min)) << "the guest never asked to pull " << id;
        const Qmp reply = machine_->Command("device_del", "{\"id\": \"dev-" + id + "\"}");
        EXPECT_TRUE(reply.ok) << reply.reply;
    }

    // QEMU has said the device is gone (DEVICE_DELETED) and lists no drive
    // of that id any more.
    bool Unplugged(const std::string& id) {
        for (int i = 0; i < 100; ++i) {
            std::stringstream events(machine_->Events());
            for (std::string event; std::getline(events, event);)
                if (event.find("\"DEVICE_DELETED\"") != std::string::npos &&
                    event.find("\"device\": \"dev-" + id + "\"") != std::string::npos)
                    return !QueryDrive(*machine_, id).has_value();
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    Paths paths_;
    std::optional<Machine> machine_;
    std::map<std::string, std::string> report_;
};

// The USB hard disk enumerates first (sda), the card second, the virtio
// disk last; each carries one partition. Only the card is offered, under the
// letter of its partition: D: is the hard disk's, E: the card's.
TEST_F(VmCard, OnlyTheUsbCardIsOfferedWithItsLetterAndSize) {
    MakeDiskImage(File("hd.raw"), kCard, 0x4844AA01, 1, 0x83);
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DAA02, 2);
    MakeDiskImage(File("vd.raw"), kCard, 0x5644AA03, 3, 0x83);
    ASSERT_NO_FATAL_FAILURE(Run({{"hd", File("hd.raw"), Disk::UsbFixed, 1},
                                 {"card", File("card.raw"), Disk::UsbRemovable, 2},
                                 {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_listing 1 2 virtio", 2));
    EXPECT_EQ(report_["port1"], "sda");
    EXPECT_EQ(report_["port2"], "sdb");
    EXPECT_EQ(report_["portvirtio"], "vda");
    const Shot start = ShotOf("start");
    ASSERT_TRUE(start.present) << "no screen shot of the window";
    EXPECT_EQ(start.Drives(), std::vector<std::string>{"E Drive"});
    EXPECT_EQ(start.Chosen(), "E Drive");
    EXPECT_EQ(start.Size(), "32.00MB");
    ExpectQuitEndsIt();
    // Listing claims nothing: the card stays in the reader, unlocked.
    const auto card = QueryDrive(*machine_, "card");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->inserted);
    EXPECT_FALSE(card->trayOpen);
    EXPECT_FALSE(card->locked);
}

TEST_F(VmCard, BackupEqualsTheCardAndEjectsIt) {
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DBB01, 11);
    MakeDiskImage(File("vd.raw"), kCard, 0x5644BB02, 12, 0x83);
    ASSERT_NO_FATAL_FAILURE(Run({{"card", File("card.raw"), Disk::UsbRemovable, 1}, {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_backup 1 virtio", 1));
    EXPECT_EQ(BoxesOf("backup"), (Boxes{{"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(machine_->Results() / "card.bin", File("card.raw")), "") << "the image is not the card";
    EXPECT_EQ(report_["files"], "card.bin ");
    ExpectQuitEndsIt();
    ExpectEjected("card");
}

// An image of another card's bytes onto the card: the card becomes the image,
// the image stays as it was, the other disk keeps its bytes.
TEST_F(VmCard, RestoreMakesTheCardEqualToTheImageAndEjectsIt) {
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DCC01, 21);
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4DCC02, 22);
    fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    MakeDiskImage(File("vd.raw"), kCard, 0x5644CC03, 23, 0x83);
    fs::copy_file(File("vd.raw"), File("vd.orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"card", File("card.raw"), Disk::UsbRemovable, 1}, {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_restore 1 virtio", 1));
    EXPECT_EQ(BoxesOf("restore"),
              (Boxes{{"Message", "Data will be recovered in the D drive .\\nDo you continue this process?"},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(File("card.raw"), machine_->Results() / "restore.bin"), "") << "the card is not the image";
    EXPECT_EQ(Difference(machine_->Results() / "restore.bin", File("restore.orig")), "") << "the image changed";
    EXPECT_EQ(Difference(File("vd.raw"), File("vd.orig")), "") << "the virtio disk changed";
    ExpectQuitEndsIt();
    ExpectEjected("card");
}

// As root: the card's partition mounted twice with mount(8). Corvane lists
// and measures it, unmounting nothing. A shell sits in one of its folders:
// IMG -> CF, after the Yes, shows the in-use notice; the other mount, idle,
// is gone, the busy one stays, and the card is not written; Quit. The shell
// gone, started again: IMG -> CF unmounts the rest, writes, verifies and
// ejects the card.
TEST_F(VmCard, MountedCardIsUnmountedForTheJobUnlessBusy) {
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DDD01, 31);
    ASSERT_NO_FATAL_FAILURE(FormatFat(File("card.raw")));
    fs::copy_file(File("card.raw"), File("card.orig"));
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4DDD02, 32);
    fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"card", File("card.raw"), Disk::UsbRemovable, 1}}, "case_mounted 1", 1));
    EXPECT_EQ(report_["mounted"], "2");
    EXPECT_EQ(ShotOf("start").Size(), "32.00MB") << "a mounted card nothing uses is free";
    EXPECT_EQ(report_["mounted-at-start"], "2") << "listing the card unmounted it";
    const std::string confirm = "Data will be recovered in the D drive .\\nDo you continue this process?";
    EXPECT_EQ(BoxesOf("busy"), (Boxes{{"Message", confirm}, {"Message", kInUse}}));
    EXPECT_EQ(report_["mounted-while-busy"], "/mnt/card") << "the idle mount stays, or the busy one went";
    EXPECT_EQ(report_["card-while-busy"], "same") << "the card was written while in use";
    EXPECT_EQ(report_["first-quit"], "exit 0");
    EXPECT_EQ(ShotOf("again").Size(), "32.00MB");
    EXPECT_EQ(BoxesOf("restore"), (Boxes{{"Message", confirm}, {"Message", kEjectNotice}}));
    EXPECT_EQ(report_["mounted-after"], "");
    EXPECT_EQ(Difference(File("card.raw"), File("restore.orig")), "") << "the card is not the image";
    EXPECT_EQ(Difference(machine_->Results() / "restore.bin", File("restore.orig")), "") << "the image changed";
    ExpectQuitEndsIt();
    ExpectEjected("card");
}

// A sector in the middle of the card cannot be read, and an old image has
// the chosen name: "Read Error.", and the old image stays as it was, alone.
TEST_F(VmCard, UnreadableSectorFailsTheBackupAndKeepsTheOldImage) {
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DEE01, 41);
    MakeDiskImage(machine_->Results() / "card.bin", 4 << 20, 0x01D01D01, 42);
    fs::copy_file(machine_->Results() / "card.bin", File("old.bin"));
    Disk card{"card", File("card.raw"), Disk::UsbRemovable, 1};
    card.badSector = static_cast<int64_t>(kCard / 512 / 2 + 7);
    ASSERT_NO_FATAL_FAILURE(Run({card}, "case_read_error 1", 1));
    const Boxes boxes = BoxesOf("backup");
    ASSERT_EQ(boxes.size(), 3u) << "expected: overwrite?, the failure, the eject notice";
    EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{
                            "Message", "Specified file already exists.\\nDo you overwrite?"}));
    EXPECT_EQ(boxes[1], (std::pair<std::string, std::string>{"Error", "Failed to backup the data."}));
    EXPECT_EQ(boxes[2], (std::pair<std::string, std::string>{"Message", kEjectNotice}));
    EXPECT_TRUE(ShotOf("backup-2").ShowsLabel("Read Error.")) << "the status line does not say Read Error.";
    EXPECT_NE(machine_->ConsoleText().find("I/O error"), std::string::npos) << "the kernel reported no read error";
    EXPECT_EQ(Difference(machine_->Results() / "card.bin", File("old.bin")), "") << "the old image changed";
    EXPECT_EQ(report_["files"], "card.bin ") << "the failed backup left a file beside the old image";
    ExpectQuitEndsIt();
}

// The reader pulled out of the USB port while a job runs.
class VmPull : public VmCard, public ::testing::WithParamInterface<const char*> {};

TEST_P(VmPull, TheJobFailsCleanlyAndNothingHangs) {
    const std::string job = GetParam();
    MakeDiskImage(File("card.raw"), kCard, 0xCA4DFF01, 51);
    if (job == "restore") {
        MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4DFF02, 52);
        fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    }
    // At a card's pace: the job runs long enough to be cut.
    Disk card{"card", File("card.raw"), Disk::UsbRemovable, 1};
    card.bytesPerSecond = 4'000'000;
    ASSERT_NO_FATAL_FAILURE(Run({card}, "case_pull " + job + " 1", 1, [&] {
        PullOn("pull", "card");
        EXPECT_TRUE(Unplugged("card")) << "QEMU still has the reader";
    }));
    const std::string failed = job == "backup" ? "Failed to backup the data." : "Failed to recovery the data.";
    EXPECT_EQ(BoxesOf(job), (Boxes{{"Error", failed}, {"Message", kEjectNotice}}));
    EXPECT_TRUE(ShotOf(job + "-1").ShowsLabel(job == "backup" ? "Read Error." : "Write Error."));
    if (job == "backup") {
        EXPECT_EQ(report_["files"], "") << "the cut backup left a file";
    } else {
        EXPECT_EQ(report_["files"], "restore.bin ");
        EXPECT_EQ(Difference(machine_->Results() / "restore.bin", File("restore.orig")), "") << "the image changed";
    }
    ExpectQuitEndsIt();
    EXPECT_FALSE(QueryDrive(*machine_, "card")) << "QEMU still lists the reader";
}

INSTANTIATE_TEST_SUITE_P(Jobs, VmPull, ::testing::Values("backup", "restore"),
                         [](const auto& job) { return std::string(job.param); });

// A removable USB stick enumerates before the card and is pulled out after
// the card was chosen: the restore still changes only the card.
TEST_F(VmCard, AStickPulledAfterTheCardWasChosenLeavesTheRestoreOnTheCard) {
    MakeDiskImage(File("stick.raw"), 16 << 20, 0x571CAA01, 61);
    MakeDiskImage(File("card.raw"), kCard, 0xCA4D6602, 62);
    MakeDiskImage(File("hd.raw"), kCard, 0x48446603, 63, 0x83);
    MakeDiskImage(File("vd.raw"), kCard, 0x56446604, 64, 0x83);
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4D6605, 65);
    for (const char* name : {"stick", "hd", "vd"}) fs::copy_file(File(std::string(name) + ".raw"), File(std::string(name) + ".orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"stick", File("stick.raw"), Disk::UsbRemovable, 1},
                                 {"card", File("card.raw"), Disk::UsbRemovable, 2},
                                 {"hd", File("hd.raw"), Disk::UsbFixed, 3},
                                 {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_renumber 1 2 3 virtio", 2, [&] {
                                    PullOn("pull-stick", "stick");
                                    EXPECT_TRUE(Unplugged("stick")) << "QEMU still has the stick";
                                }));
    EXPECT_EQ(report_["port1"], "sda");
    EXPECT_EQ(report_["port2"], "sdb");
    EXPECT_EQ(report_["port3"], "sdc");
    EXPECT_EQ(ShotOf("start").Drives(), (std::vector<std::string>{"D Drive", "E Drive"}));
    EXPECT_EQ(ShotOf("chosen").Chosen(), "E Drive");
    EXPECT_EQ(ShotOf("chosen").Size(), "32.00MB");
    const Boxes boxes = BoxesOf("restore");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(),
              (std::pair<std::string, std::string>{
                  "Message", "Data will be recovered in the E drive .\\nDo you continue this process?"}));
    EXPECT_EQ(boxes.back(), (std::pair<std::string, std::string>{"Message", kEjectNotice}));
    EXPECT_EQ(Difference(File("card.raw"), machine_->Results() / "restore.bin"), "") << "the card is not the image";
    EXPECT_EQ(Difference(File("hd.raw"), File("hd.orig")), "") << "the USB hard disk changed";
    EXPECT_EQ(Difference(File("vd.raw"), File("vd.orig")), "") << "the virtio disk changed";
    EXPECT_EQ(Difference(File("stick.raw"), File("stick.orig")), "") << "the stick changed";
    ExpectQuitEndsIt();
}

// Not a test: run by hand (--gtest_also_run_disabled_tests) to capture what
// the backend reads from this guest into tests/vm/captured/, the fixtures of
// tests/platform/captured_view_test.cpp. A card reader with a FAT card (port
// 1), a USB hard disk (port 2) and a virtio disk; then the card mounted.
// A desktop user, not root and not in the disk group, with the desktop's
// disk stack running (system bus, udevd, polkitd, udisksd). With polkit
// refusing udisks2's open-device, a backup and a restore each fail with
// their failure box, and neither the card nor the old image changes; with
// polkit allowing every udisks2 action, a backup of the first card and a
// restore onto the second go through, byte for byte. No device is opened
// while the list is made, and the USB hard disk and the virtio disk never
// are.
TEST_F(VmCard, AnOrdinaryUserGetsTheCardThroughUdisks2AndPolkit) {
    MakeDiskImage(File("hd.raw"), kCard, 0x48447701, 81, 0x83);
    MakeDiskImage(File("carda.raw"), kCard, 0xCA4D7702, 82);
    MakeDiskImage(File("cardb.raw"), kCard, 0xCA4D7703, 83);
    MakeDiskImage(File("vd.raw"), kCard, 0x56447704, 84, 0x83);
    MakeDiskImage(machine_->Results() / "card.bin", 4 << 20, 0x01D07705, 85);
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4D7706, 86);
    MakeDiskImage(machine_->Results() / "restore2.bin", kCard, 0xCA4D7707, 87);
    for (const char* name : {"hd", "carda", "cardb", "vd"})
        fs::copy_file(File(std::string(name) + ".raw"), File(std::string(name) + ".orig"));
    fs::copy_file(machine_->Results() / "card.bin", File("old.bin"));
    fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"hd", File("hd.raw"), Disk::UsbFixed, 1},
                                 {"carda", File("carda.raw"), Disk::UsbRemovable, 2},
                                 {"cardb", File("cardb.raw"), Disk::UsbRemovable, 3},
                                 {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_udisks 1 2 3 virtio", 2, [] {}, 15min));
    EXPECT_EQ(report_["port2"], "sdb");
    EXPECT_EQ(report_["port3"], "sdc");
    EXPECT_NE(report_["user"].find("uid=1500(cvuser) gid=1500(cvuser) groups=1500(cvuser)"), std::string::npos)
        << report_["user"];

    // Refused: each job fails with its box; nothing changed.
    EXPECT_EQ(ShotOf("denied-backup-start").Drives(), (std::vector<std::string>{"E Drive", "F Drive"}));
    EXPECT_EQ(ShotOf("denied-backup-start").Size(), "32.00MB");
    EXPECT_EQ(BoxesOf("denied-backup"),
              (Boxes{{"Message", "Specified file already exists.\\nDo you overwrite?"},
                     {"Error", "Failed to backup the data."},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(BoxesOf("denied-restore"),
              (Boxes{{"Message", "Data will be recovered in the E drive .\\nDo you continue this process?"},
                     {"Error", "Failed to recovery the data."},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(machine_->Results() / "denied.bin", File("old.bin")), "") << "the old image changed";
    EXPECT_EQ(report_["denied-restore-files"], "card.bin restore.bin restore2.bin ") << "a refused job left a file";

    // Allowed: the backup is the first card, the second card is the image.
    EXPECT_EQ(BoxesOf("backup"), (Boxes{{"Message", "Specified file already exists.\\nDo you overwrite?"},
                                        {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(machine_->Results() / "card.bin", File("carda.orig")), "") << "the image is not the card";
    EXPECT_EQ(Difference(File("carda.raw"), File("carda.orig")), "") << "the first card changed";
    // The first card ejected, its empty reader is no row; the second keeps F:.
    EXPECT_EQ(ShotOf("restore-start").Drives(), (std::vector<std::string>{"F Drive"})) << "the first card was not ejected";
    const Boxes restore = BoxesOf("restore");
    ASSERT_EQ(restore.size(), 2u);
    EXPECT_EQ(restore.back(), (std::pair<std::string, std::string>{"Message", kEjectNotice}));
    EXPECT_EQ(Difference(File("cardb.raw"), machine_->Results() / "restore2.bin"), "") << "the card is not the image";
    EXPECT_EQ(Difference(machine_->Results() / "restore.bin", File("restore.orig")), "") << "an image changed";

    // Never a fixed disk; nothing opened while a list was made; one open per job.
    EXPECT_EQ(Difference(File("hd.raw"), File("hd.orig")), "") << "the USB hard disk changed";
    EXPECT_EQ(Difference(File("vd.raw"), File("vd.orig")), "") << "the virtio disk changed";
    const std::string sdb = "/org/freedesktop/UDisks2/block_devices/sdb", sdc = "/org/freedesktop/UDisks2/block_devices/sdc";
    EXPECT_EQ(report_["opened"], sdb + " r," + sdb + " rw," + sdb + " r," + sdc + " rw,") << report_["other-calls"];
    std::string previous = "0";
    for (const char* step : {"denied-backup", "denied-restore", "backup", "restore"}) {
        EXPECT_EQ(report_[std::string(step) + "-opens-before"], previous) << step << ": opened while listing";
        previous = report_[std::string(step) + "-opens-after"];
        EXPECT_EQ(report_[std::string(step) + "-quit"], "exit 0") << step;
    }
    ExpectEjected("carda");
    ExpectEjected("cardb");
}

// The card as the desktop leaves it: mounted by the desktop's user through
// udisks2, as a file manager does, with the desktop's disk stack and
// Corvane run as that user. A process of the user's in the mounted folder:
// CF -> IMG onto an old image shows the in-use notice, and the old image
// stays. It gone, CF -> IMG unmounts the card and backs it up whole. A
// second card, both its partitions mounted and an automounter mounting
// every new partition: IMG -> CF from an image of another partition table
// writes, verifies and ends with the eject notice, the card ejected. No
// unmount is ever forced.
TEST_F(VmCard, TheDesktopsMountsGoForAUsersJobUnlessBusy) {
    MakeDiskImage(File("carda.raw"), kCard, 0xCA4D8801, 91);
    ASSERT_NO_FATAL_FAILURE(FormatFat(File("carda.raw")));
    ASSERT_NO_FATAL_FAILURE(MakeTwoPartitionCard(File("cardb.raw"), 0xCA4D8802, 92));
    MakeDiskImage(machine_->Results() / "card.bin", 4 << 20, 0x01D08803, 93);
    fs::copy_file(machine_->Results() / "card.bin", File("old.bin"));
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4D8804, 94);
    ASSERT_NO_FATAL_FAILURE(FormatFat(machine_->Results() / "restore.bin"));
    fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"carda", File("carda.raw"), Disk::UsbRemovable, 2},
                                 {"cardb", File("cardb.raw"), Disk::UsbRemovable, 3}},
                                "case_desktop 2 3", 2, [] {}, 15min));
    const std::string overwrite = "Specified file already exists.\\nDo you overwrite?";

    // Busy: refused as in use; the old image kept, the card still mounted.
    EXPECT_EQ(report_["mounted-a"].rfind("/media/cvuser/", 0), 0u) << report_["mounted-a"];
    EXPECT_EQ(ShotOf("busy-start").Size(), "32.00MB") << "a mounted card nothing uses is free";
    EXPECT_EQ(BoxesOf("busy"), (Boxes{{"Message", overwrite}, {"Message", kInUse}}));
    EXPECT_EQ(report_["busy-files"], "card.bin restore.bin ") << "a refused backup left a file";
    EXPECT_EQ(Difference(machine_->Results() / "busy.bin", File("old.bin")), "") << "the old image changed";
    EXPECT_EQ(report_["mounted-a-while-busy"], report_["mounted-a"]);

    // Idle: unmounted, backed up whole.
    EXPECT_EQ(BoxesOf("backup"), (Boxes{{"Message", overwrite}, {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(machine_->Results() / "card.bin", File("carda.raw")), "") << "the image is not the card";
    EXPECT_EQ(report_["mounted-a-after"], "");

    // Two partitions mounted, an automounter: restored, verified, ejected.
    EXPECT_NE(report_["mounted-b"].find("/media/cvuser/CARD1 /media/cvuser/CARD2"), std::string::npos)
        << report_["mounted-b"];
    for (const char* n : {"1 ", "2 "})
        EXPECT_NE(report_["automounted-before"].find(report_["port3"] + n), std::string::npos)
            << "the automounter stand-in did not mount it: " << report_["automounted-before"];
    const Boxes restore = BoxesOf("restore");
    ASSERT_EQ(restore.size(), 2u);
    EXPECT_EQ(restore.back(), (std::pair<std::string, std::string>{"Message", kEjectNotice}));
    EXPECT_EQ(Difference(File("cardb.raw"), File("restore.orig")), "") << "the card is not the image";
    EXPECT_EQ(report_["mounted-b-after"], "0");
    EXPECT_EQ(report_["forced"], "0") << "an unmount was forced";
    EXPECT_GE(std::stoi(report_["unmounts"].empty() ? "0" : report_["unmounts"]), 3);
    std::cerr << "automounted: " << report_["automounted"] << "\n";
    ExpectEjected("carda");
    ExpectEjected("cardb");
}

// The Debian package (CORVANE_DEB: scripts/package.sh's .deb; the case is
// skipped without it), installed in the guest with dpkg -i: the guest's root
// is this machine's, so what the package depends on is what
// scripts/install-deps.sh installed here. The desktop user starts corvane
// with the menu entry's command line, which runs /usr/bin/corvane; the About
// box and the version label tell the package's version; a backup of the
// first card and a restore onto the second go through udisks2, byte for
// byte. dpkg -r then leaves none of the paths dpkg -L listed that the
// install brought.
TEST_F(VmCard, ThePackageInstalledByDpkgServesTheUserFromItsMenuEntryAndIsRemovedWhole) {
    const char* debVariable = std::getenv("CORVANE_DEB");
    if (!debVariable || !*debVariable)
        GTEST_SKIP() << "CORVANE_DEB is not set: it names the .deb that scripts/package.sh built "
                        "(scripts/test.sh runs this case after building the package)";
    const fs::path deb = fs::absolute(debVariable);
    ASSERT_TRUE(fs::is_regular_file(deb)) << "CORVANE_DEB names no file: " << deb.string();
    // The guest shares this machine's root: corvane installed here would
    // make the install an upgrade, and its files would be there before.
    const auto dpkgQuery = FindProgram("dpkg-query");
    ASSERT_TRUE(dpkgQuery);
    const auto query = RunProgram({*dpkgQuery, "-W", "-f=${Status}", "corvane"}, File("host-dpkg.txt").string(), 60s);
    ASSERT_TRUE(query);
    if (ReadFile(File("host-dpkg.txt")).value_or("").find("install ok installed") != std::string::npos)
        GTEST_SKIP() << "corvane is installed on this machine, whose root the guest shares: remove it to run this case";
    const auto dpkgDeb = FindProgram("dpkg-deb");
    ASSERT_TRUE(dpkgDeb);
    const auto field = RunProgram({*dpkgDeb, "-f", deb.string(), "Version"}, File("version.txt").string(), 60s);
    ASSERT_TRUE(field && WIFEXITED(*field) && WEXITSTATUS(*field) == 0) << ReadFile(File("version.txt")).value_or("");
    std::string version = ReadFile(File("version.txt")).value_or("");
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
    // The program's numbers: the upstream part, without an epoch or a revision.
    std::string upstream = version.substr(version.find(':') == std::string::npos ? 0 : version.find(':') + 1);
    upstream = upstream.substr(0, upstream.rfind('-') == std::string::npos ? upstream.size() : upstream.rfind('-'));
    std::vector<std::string> numbers;
    std::stringstream parts(upstream);
    for (std::string n; std::getline(parts, n, '.');) numbers.push_back(n);
    ASSERT_EQ(numbers.size(), 3u) << "not major.minor.patch: " << version;

    MakeDiskImage(File("carda.raw"), kCard, 0xCA4D9901, 91);
    MakeDiskImage(File("cardb.raw"), kCard, 0xCA4D9902, 92);
    MakeDiskImage(machine_->Results() / "restore.bin", kCard, 0xCA4D9903, 93);
    fs::copy_file(File("carda.raw"), File("carda.orig"));
    fs::copy_file(machine_->Results() / "restore.bin", File("restore.orig"));
    ASSERT_NO_FATAL_FAILURE(Run({{"carda", File("carda.raw"), Disk::UsbRemovable, 1},
                                 {"cardb", File("cardb.raw"), Disk::UsbRemovable, 2}},
                                "case_package '" + deb.string() + "' 1 2", 1, [] {}, 15min));
    EXPECT_EQ(report_["before"].find("install ok installed"), std::string::npos) << report_["before"];
    EXPECT_EQ(report_["installed"], "install ok installed " + version)
        << ReadFile(machine_->Results() / "dpkg-install.log").value_or("");
    std::vector<std::string> listed;
    std::stringstream lines(ReadFile(machine_->Results() / "listed").value_or(""));
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    for (const char* path : {"/usr/bin/corvane", "/usr/share/applications/corvane.desktop"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end()) << "dpkg -L does not list " << path;

    // The menu's command line ran the packaged program.
    EXPECT_NE(report_["exec"], "");
    EXPECT_EQ(report_["program"], "/usr/bin/corvane") << "the menu entry's Exec=" << report_["exec"] << " ran another file";
    EXPECT_EQ(report_["backup-quit"], "exit 0");
    EXPECT_EQ(report_["restore-quit"], "exit 0");

    // The version: the About box shows major.minor, the label the version
    // resource's four numbers.
    ASSERT_EQ(report_["about"], "shown") << "the window menu opened no About box";
    const Shot about = ShotOf("about");
    std::vector<std::string> aboutLabels;
    for (const Widget& w : Window(about.widgets, "dialog", "About Holdrin"))
        if (w.role == "label" && !w.name.empty()) aboutLabels.push_back(w.name);
    EXPECT_NE(std::find(aboutLabels.begin(), aboutLabels.end(), "Holdrin Version " + numbers[0] + "." + numbers[1]),
              aboutLabels.end())
        << "the About box does not show version " << version << "; its labels: " << ::testing::PrintToString(aboutLabels);
    const std::string label = " Version " + numbers[0] + ", " + numbers[1] + ", " + numbers[2] + ", 0";
    EXPECT_TRUE(ShotOf("start").ShowsLabel(label)) << "no version label \"" << label << "\"";

    // Through udisks2: the first card read into the image, the second written.
    EXPECT_EQ(ShotOf("start").Drives(), (std::vector<std::string>{"D Drive", "E Drive"}));
    EXPECT_EQ(BoxesOf("backup"), (Boxes{{"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(machine_->Results() / "card.bin", File("carda.orig")), "") << "the image is not the card";
    EXPECT_EQ(Difference(File("carda.raw"), File("carda.orig")), "") << "the first card changed";
    EXPECT_EQ(ShotOf("restore-start").Drives(), (std::vector<std::string>{"E Drive"})) << "the first card was not ejected";
    EXPECT_EQ(BoxesOf("restore"),
              (Boxes{{"Message", "Data will be recovered in the E drive .\\nDo you continue this process?"},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(File("cardb.raw"), machine_->Results() / "restore.bin"), "") << "the card is not the image";
    EXPECT_EQ(Difference(machine_->Results() / "restore.bin", File("restore.orig")), "") << "the image changed";
    const std::string sda = "/org/freedesktop/UDisks2/block_devices/sda", sdb = "/org/freedesktop/UDisks2/block_devices/sdb";
    EXPECT_EQ(report_["opened"], sda + " r," + sdb + " rw,");
    ExpectEjected("carda");
    ExpectEjected("cardb");

    // Removed: nothing the install brought is left.
    EXPECT_EQ(report_["removed"], "exit 0") << ReadFile(machine_->Results() / "dpkg-remove.log").value_or("");
    EXPECT_EQ(report_["after"].find("install ok installed"), std::string::npos) << report_["after"];
    EXPECT_EQ(report_["left"], "") << "dpkg -r left these behind";
}

TEST_F(VmCard, DISABLED_CaptureTheGuestsViewIntoTheSourceTree) {
    MakeDiskImage(File("card.raw"), kCard, 0xCA4D0C01, 71);
    ASSERT_NO_FATAL_FAILURE(FormatFat(File("card.raw")));
    MakeDiskImage(File("hd.raw"), kCard, 0x48440C02, 72, 0x83);
    MakeDiskImage(File("vd.raw"), kCard, 0x56440C03, 73, 0x83);
    ASSERT_NO_FATAL_FAILURE(Run({{"card", File("card.raw"), Disk::UsbRemovable, 1},
                                 {"hd", File("hd.raw"), Disk::UsbFixed, 2},
                                 {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_capture 1 2 virtio", 1));
    const fs::path into = fs::path(CORVANE_SOURCE_DIR) / "tests/vm/captured";
    for (const char* view : {"reader-hd-virtio", "mounted-card"}) {
        const fs::path from = machine_->Results() / "captured" / view;
        ASSERT_TRUE(fs::exists(from / "sys/block/sda/device")) << view;
        ASSERT_TRUE(fs::exists(from / "sys/block/vda/device")) << view;
        fs::remove_all(into / view);
        fs::create_directories(into);
        fs::copy(from, into / view, fs::copy_options::recursive);
    }
    std::cout << "captured into " << into.string() << "\n";
}

// ---- the rig itself -------------------------------------------------------------------

// Builds the guest, finds out whether KVM really boots it here, and runs a
// command in it: its exit status and the file it wrote come back.
TEST(VmRig, BuildsTheGuestAndRunsACommandInIt) {
    const std::string why = WhyNoMachine();
    if (!why.empty()) GTEST_SKIP() << why;
    const Paths paths = RigPaths();
    const std::string built = BuildGuest(paths);
    ASSERT_EQ(built, "");

    // /dev/kvm may belong to a hypervisor on which this kernel never boots:
    // KVM is used only where a short boot shows it works.
    std::string accel = "tcg";
    if (::access("/dev/kvm", R_OK | W_OK) == 0) {
        Machine probe(paths, "VmRig.kvm-probe");
        if (probe.Start({}, "exit 0\n", 256, "kvm") && probe.AwaitExit(20s) == 0) accel = "kvm";
        probe.Stop();
        fs::remove_all(probe.Folder());
    }
    WriteFile(paths.guest / "accel", accel + "\n");
    std::cout << "the guest runs with " << accel << "\n";

    Machine machine(paths, "VmRig.command");
    ASSERT_TRUE(machine.Start({}, "echo on the console; uname -r > /results/kernel; exit 3\n"));
    EXPECT_EQ(machine.AwaitExit(2min), 3);
    EXPECT_NE(machine.ConsoleText().find("on the console"), std::string::npos);
    EXPECT_EQ(ReadFile(machine.Results() / "kernel"), ReadFile(paths.guest / "kernel-release"));
    EXPECT_EQ(machine.ResultFiles(), std::vector<std::string>{"kernel"});
    machine.Stop();
    if (!::testing::Test::HasFailure()) fs::remove_all(machine.Folder());
}

// ---- compressed images --------------------------------------------------------------

// A restore from a .img.zst made by zstd, and a backup into a .img.zst that
// zstd reads back, on the real kernel's cards, in one boot: the first card
// becomes the decompressed image, the second card's backup decompresses to
// that card. Then a raw image of 40 MiB whose last 8 MiB are empty goes
// onto a third card of 32 MiB, without them, once asked.
TEST_F(VmCard, ACardIsRestoredFromAZstdImageAndAnotherBackedUpIntoOne) {
    const auto zstd = FindProgram("zstd");
    ASSERT_TRUE(zstd) << "zstd is missing (scripts/install-deps.sh installs it)";
    MakeDiskImage(File("card1.raw"), kCard, 0xCA4DEE01, 61);
    MakeDiskImage(File("card2.raw"), kCard, 0xCA4DEE02, 62);
    MakeDiskImage(File("card3.raw"), kCard, 0xCA4DEE05, 65);
    MakeDiskImage(File("vd.raw"), kCard, 0x5644EE03, 63, 0x83);
    // The image a little larger than the third card: what fits, then zeros.
    MakeDiskImage(File("tail.fits"), kCard, 0xCA4DEE06, 66);
    WriteFile(machine_->Results() / "tail.img", *ReadFile(File("tail.fits")) + std::string(8 << 20, '\0'));
    fs::copy_file(machine_->Results() / "tail.img", File("tail.kept"));
    // A card that is mostly empty: data in its first 4 MiB.
    MakeDiskImage(File("restore.img"), kCard, 0xCA4DEE04, 64);
    std::string image = *ReadFile(File("restore.img"));
    std::fill(image.begin() + (4 << 20), image.end(), '\0');
    WriteFile(File("restore.img"), image);
    const auto packed = RunProgram({*zstd, "-q", "-f", File("restore.img").string(), "-o",
                                    (machine_->Results() / "restore.img.zst").string()},
                                   File("zstd.log").string(), 60s);
    ASSERT_TRUE(packed && WIFEXITED(*packed) && WEXITSTATUS(*packed) == 0) << ReadFile(File("zstd.log")).value_or("");

    ASSERT_NO_FATAL_FAILURE(Run({{"card1", File("card1.raw"), Disk::UsbRemovable, 1},
                                 {"card2", File("card2.raw"), Disk::UsbRemovable, 2},
                                 {"card3", File("card3.raw"), Disk::UsbRemovable, 3},
                                 {"vd", File("vd.raw"), Disk::Virtio}},
                                "case_compressed 1 2 3 virtio", 1, [] {}, 10min));
    EXPECT_EQ(BoxesOf("restore"),
              (Boxes{{"Message", "Data will be recovered in the D drive .\\nDo you continue this process?"},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(File("card1.raw"), File("restore.img")), "") << "the card is not the decompressed image";
    EXPECT_EQ(BoxesOf("backup"), (Boxes{{"Message", kEjectNotice}}));
    EXPECT_EQ(report_["files"], "card.img.zst restore.img.zst tail.img ");
    const auto unpacked = RunProgram({*zstd, "-q", "-d", "-f", (machine_->Results() / "card.img.zst").string(), "-o",
                                      File("card2.back").string()},
                                     File("zstd.log").string(), 60s);
    ASSERT_TRUE(unpacked && WIFEXITED(*unpacked) && WEXITSTATUS(*unpacked) == 0)
        << ReadFile(File("zstd.log")).value_or("");
    EXPECT_EQ(Difference(File("card2.back"), File("card2.raw")), "") << "the backup is not the second card";
    EXPECT_EQ(report_["quit"], "exit 0");
    EXPECT_EQ(report_["quit2"], "exit 0");
    ExpectEjected("card1");
    ExpectEjected("card2");

    // The third card's volume comes after the first two cards' (D:, E:).
    EXPECT_EQ(BoxesOf("tail"),
              (Boxes{{"Message", "Data will be recovered in the F drive .\\nDo you continue this process?"},
                     {"Message", "The data is larger than the CF card, but its last 8 MB, past the card's size, are "
                                 "empty.\\nDo you recover it without them?"},
                     {"Message", kEjectNotice}}));
    EXPECT_EQ(Difference(File("card3.raw"), File("tail.fits")), "") << "the card is not the image's first 32 MiB";
    EXPECT_EQ(Difference(machine_->Results() / "tail.img", File("tail.kept")), "") << "the image changed";
    EXPECT_EQ(report_["quit3"], "exit 0");
    ExpectEjected("card3");
}

}  // namespace
