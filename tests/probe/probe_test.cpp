// corvane-probe on made-up machines and on what a real kernel showed: the
// drives with their reasons, the volumes, the drive list's rows, and that it
// never opens a disk for writing.
#include "tests/support/captured_machine.h"
#include "tests/support/fake_machine.h"
#include "tools/probe/probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Every file of a folder that was opened for writing while fn ran.
std::vector<std::string> WrittenWhile(const std::string& folder, const std::function<void()>& fn) {
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE), 0);
    fn();
    std::vector<std::string> written;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->len) written.push_back(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    return written;
}

// The lines of a report from its first line starting with heading up to the next heading.
std::vector<std::string> Section(const std::string& report, const std::string& heading) {
    std::vector<std::string> lines;
    std::stringstream in(report);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The system (root on sda1), a card whose partition is mounted, an SD card in
// a built-in slot, an eMMC, and a removable disk that holds swap.
TEST(Probe, TellsEachDriveWhyItIsOrIsNotACardWhyItIsInUseAndWhatAJobUnmounts) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .bytes = 8 << 20, .parts = {{1, 2048, 4096}}});
    m.MountNode("sda1", "/");
    m.AddDisk({.name = "sdb", .bytes = 4 << 20, .removable = true, .parts = {{1, 2048, 2048}}});
    const std::string cardFolder = m.Folder("card");
    m.MountNode("sdb1", cardFolder);
    m.AddDisk({.name = "mmcblk0", .bytes = 2 << 20, .mmcType = "SD"});
    m.AddDisk({.name = "mmcblk1", .bytes = 2 << 20, .mmcType = "MMC"});
    m.AddDisk({.name = "sdc", .removable = true, .parts = {{1, 2048, 64}}});
    m.Swap("sdc1");

    std::string report;
    const auto written = WrittenWhile(m.roots.dev, [&] { report = probe::Report(m.roots); });
    EXPECT_EQ(written, std::vector<std::string>{}) << "a disk was opened for writing";

    EXPECT_EQ(Section(report, "Physical drives"),
              (std::vector<std::string>{
                  "  drive 0  " + m.Node("mmcblk0") + "  2.00 MiB",
                  "      card: yes (an SD card in a built-in slot)",
                  "      in use: no",
                  "      medium: diskseq 42",
                  "      a job opens it: directly (this user may open " + m.Node("mmcblk0") + ")",
                  "  drive 1  " + m.Node("mmcblk1") + "  2.00 MiB",
                  "      card: no (an eMMC, not an SD card slot)",
                  "      in use: no",
                  "      medium: diskseq 43",
                  "  drive 2  " + m.Node("sda") + "  8.00 MiB",
                  "      card: no (sysfs removable is 0)",
                  "      in use: yes (sda1 is mounted at /)",
                  "      mounted: sda1 at /",
                  "      a job unmounts them: no (no card)",
                  "      medium: diskseq 40",
                  "  drive 3  " + m.Node("sdb") + "  4.00 MiB",
                  "      card: yes (sysfs removable is 1)",
                  "      in use: no",
                  "      mounted: sdb1 at " + cardFolder,
                  "      a job unmounts them: yes, " + std::string(::geteuid() == 0 ? "with umount2" : "through udisks2") +
                      ", unless a program has a file open there",
                  "      medium: diskseq 41",
                  "      a job opens it: directly (this user may open " + m.Node("sdb") + ")",
                  "  drive 4  " + m.Node("sdc") + "  1.00 MiB",
                  "      card: no (it holds the root file system or swap)",
                  "      in use: yes (sdc1 is used as swap)",
                  "      medium: diskseq 44",
              }));
    EXPECT_EQ(Section(report, "Volumes"),
              (std::vector<std::string>{
                  "  C:  " + m.Node("sda1") + "  on drive 2  mounted at /",
                  "  D:  " + m.Node("mmcblk0") + "  on drive 0  not mounted",
                  "  E:  " + m.Node("mmcblk1") + "  on drive 1  not mounted",
                  "  F:  " + m.Node("sdb1") + "  on drive 3  mounted at " + cardFolder,
                  "  G:  " + m.Node("sdc1") + "  on drive 4  not mounted",
              }));
    EXPECT_EQ(Section(report, "Drive list"), (std::vector<std::string>{"  D Drive   drive 0", "  F Drive   drive 3"}));
}

// A kernel without diskseq: how each card is told from another put in after
// the list was made, and which one no job can run on.
TEST(Probe, SaysHowAMediumIsKnownWithoutDiskseq) {
    FakeMachine m;
    m.AddDisk({.name = "mmcblk0", .mmcType = "SD", .diskseq = false, .cid = "035344534c3136478012345678"});
    m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 128, 1024}}, .diskseq = false});
    m.AddDisk({.name = "sdc", .removable = true, .diskseq = false});
    m.AddDisk({.name = "sdd", .removable = true, .diskseq = false});
    for (const char* blank : {"mmcblk0", "sdc"}) writeBytes(m.Node(blank), 0, std::vector<unsigned char>(64 * 1024, 0));
    writeBytes(m.Node("sdb"), 128 * 512, pattern(512, 3));
    m.UdevLines("sdc", {"ID_PART_TABLE_UUID=0c10e000"});
    const auto drives = Section(probe::Report(m.roots), "Physical drives");
    // Five lines a drive: its name, card, in use, medium, and how a job opens it.
    ASSERT_EQ(drives.size(), 20u);
    EXPECT_EQ(drives[3], "      medium: no diskseq; known by the SD card's CID");
    EXPECT_EQ(drives[8], "      medium: no diskseq; known by its first sectors, its partitions' first sectors");
    EXPECT_EQ(drives[13], "      medium: no diskseq; known by udev's ids");
    EXPECT_EQ(drives[18], "      medium: no diskseq; known by its first sectors");
    writeBytes(m.Node("sdd"), 0, std::vector<unsigned char>(64 * 1024, 0));
    EXPECT_EQ(Section(probe::Report(m.roots), "Physical drives")[18],
              "      medium: no diskseq, and nothing tells it from another card of its size: no job runs on it");
}

// A card reader without a card, a card with no volume letter, and no card.
TEST(Probe, SaysWhyACardIsNotListed) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .removable = true});
    // The reader answers no medium: a node of no bytes.
    ASSERT_EQ(::truncate(m.Node("sda").c_str(), 0), 0);
    const std::string report = probe::Report(m.roots);
    EXPECT_EQ(Section(report, "Drive list"),
              (std::vector<std::string>{"  drive 0: not listed: no medium, or its size cannot be read",
                                        "  (empty: no card found)"}));

    FakeMachine none;
    EXPECT_EQ(Section(probe::Report(none.roots), "Physical drives"),
              (std::vector<std::string>{"  (none: no entry of " + none.roots.sysBlock + " has a device behind it)"}));
}

// What a real kernel showed (tests/vm/captured): the USB card reader is the
// only card and the only row; mounted, it is not in use for that: it is
// listed, and a job's start would unmount it.
TEST(Probe, OnTheViewsOfARealKernel) {
    const std::string unmounts = std::string("      a job unmounts them: yes, ") +
                                 (::geteuid() == 0 ? "with umount2" : "through udisks2") +
                                 ", unless a program has a file open there";
    struct Case {
        const char* view;
        std::vector<std::string> mounted;  // the card's lines between "in use" and "medium"
    } cases[] = {
        {"reader-hd-virtio", {}},
        {"mounted-card", {"      mounted: sda1 at /mnt/card", unmounts}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        CapturedMachine m(c.view);
        std::string report;
        const auto written = WrittenWhile(m.root + "/dev", [&] { report = probe::Report(m.roots); });
        EXPECT_EQ(written, std::vector<std::string>{});
        auto drives = Section(report, "Physical drives");
        ASSERT_EQ(drives.size(), 13u + c.mounted.size()) << report;
        EXPECT_EQ(std::vector<std::string>(drives.begin() + 3, drives.begin() + 3 + (long)c.mounted.size()), c.mounted);
        drives.erase(drives.begin() + 3, drives.begin() + 3 + (long)c.mounted.size());
        EXPECT_EQ(drives[1], "      card: yes (sysfs removable is 1)");
        EXPECT_EQ(drives[2], "      in use: no");
        EXPECT_EQ(drives[3], "      medium: diskseq 10");
        EXPECT_EQ(drives[4].rfind("      a job opens it: directly (", 0), 0u) << drives[4];
        EXPECT_EQ(drives[6], "      card: no (sysfs removable is 0)");
        EXPECT_EQ(drives[10], "      card: no (sysfs removable is 0)");
        EXPECT_EQ(Section(report, "Drive list"), std::vector<std::string>{"  D Drive   drive 0"});
    }
}

}  // namespace
