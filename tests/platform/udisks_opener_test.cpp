// A job's card for a user who may not open it: the backend against a
// made-up machine whose nodes only root may open, run by a child that has
// become nobody, with a stand-in for udisks2 on a private bus. Whatever
// reaches the card then can only have gone through the service's
// descriptor.
#include "platform/linux/card_opener.h"
#include "platform/linux/linux_backend.h"
#include "tests/support/fake_machine.h"
#include "tests/support/udisks_standin.h"
#include "tools/probe/probe.h"

#include <gtest/gtest.h>

#include <grp.h>

using namespace testsupport;
using platform::blockdev::MakeSystemCardOpener;
using platform::blockdev::OpenerSeams;

namespace {

constexpr uint64_t kCardBytes = 16ull * 63 * 8 * 512;  // 8 cylinders of 16/63
constexpr DWORD kChunk = 51200;
const std::string kFlags = "O_DIRECT|O_EXCL|O_CLOEXEC";

bool becomeNobody() {
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                                ::setresuid(65534, 65534, 65534) == 0);
}

// Counts the steps of a scenario; the first that fails ends the child with
// its number.
struct Steps {
    int step = 10;
    void operator()(bool ok) {
        ++step;
        if (!ok) std::_Exit(step);
    }
};

void install(const FakeMachine& m, const std::string& busAddress) {
    OpenerSeams seams;
    seams.busAddress = busAddress;
    platform::SetBackend(std::make_shared<platform::LinuxBackend>(m.roots, MakeSystemCardOpener(seams)));
}

// What a job's start does with the card before its worker runs.
void startJob(Steps& check, HANDLE card) {
    check(control(card, FSCTL_LOCK_VOLUME));
    DWORD count = 0, returned = 0;
    check(DeviceIoControl(card, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, 4, &returned, nullptr) != 0);
    DISK_GEOMETRY g;
    check(geometry(card, &g) && g.MediaType == RemovableMedia);
    LARGE_INTEGER size;
    check(GetFileSizeEx(card, &size) && (uint64_t)size.QuadPart == kCardBytes);
}

// ... and at its end.
void endJob(Steps& check, HANDLE card, bool restore) {
    DWORD returned = 0;
    if (restore) {
        check(FlushFileBuffers(card) != 0);
        check(control(card, FSCTL_DISMOUNT_VOLUME));
    }
    PREVENT_MEDIA_REMOVAL allow{0};
    check(DeviceIoControl(card, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow, nullptr, 0, &returned, nullptr) != 0);
    check(control(card, IOCTL_STORAGE_EJECT_MEDIA));
    check(control(card, FSCTL_UNLOCK_VOLUME));
}

// A backup: the card read whole, then read again for the comparison.
int backup(const FakeMachine& m, const std::string& bus, const std::vector<unsigned char>& expected) {
    Steps check;
    check(becomeNobody());
    install(m, bus);
    {
        Handle card(openDevice(drive(1)));
        check(card.ok());
        startJob(check, card.h);
        for (int pass = 0; pass < 2; ++pass) {
            LARGE_INTEGER start{};
            check(SetFilePointerEx(card.h, start, nullptr, FILE_BEGIN) != 0);
            std::vector<unsigned char> got;
            std::vector<unsigned char> chunk(kChunk);
            for (DWORD done = 0; got.size() < kCardBytes; got.insert(got.end(), chunk.begin(), chunk.begin() + done))
                check(ReadFile(card.h, chunk.data(), kChunk, &done, nullptr) && done > 0);
            check(got == expected);
        }
        endJob(check, card.h, false);
    }
    platform::SetBackend(nullptr);
    return 0;
}

// A restore: each chunk written, read back and compared.
int restore(const FakeMachine& m, const std::string& bus, const std::vector<unsigned char>& image) {
    Steps check;
    check(becomeNobody());
    install(m, bus);
    {
        Handle card(openDevice(drive(1)));
        check(card.ok());
        startJob(check, card.h);
        std::vector<unsigned char> back(kChunk);
        for (size_t at = 0; at < image.size(); at += kChunk) {
            DWORD length = (DWORD)std::min<size_t>(kChunk, image.size() - at), done = 0;
            check(WriteFile(card.h, image.data() + at, length, &done, nullptr) && done == length);
            LARGE_INTEGER rewind;
            rewind.QuadPart = -(LONGLONG)length;
            check(SetFilePointerEx(card.h, rewind, nullptr, FILE_CURRENT) != 0);
            check(ReadFile(card.h, back.data(), length, &done, nullptr) && done == length);
            check(std::memcmp(back.data(), image.data() + at, length) == 0);
        }
        endJob(check, card.h, true);
    }
    platform::SetBackend(nullptr);
    return 0;
}

// A backup's and a restore's first transfer, each refused with `error`;
// the job start before them still succeeds (it asks nobody).
int refused(const FakeMachine& m, const std::string& bus, DWORD error) {
    Steps check;
    check(becomeNobody());
    install(m, bus);
    std::vector<unsigned char> chunk(kChunk, 0xA5);
    for (bool write : {false, true}) {
        Handle card(openDevice(drive(1)));
        check(card.ok());
        startJob(check, card.h);
        DWORD done = 0;
        const BOOL ok = write ? WriteFile(card.h, chunk.data(), kChunk, &done, nullptr)
                              : ReadFile(card.h, chunk.data(), kChunk, &done, nullptr);
        check(!ok && GetLastError() == error);
    }
    platform::SetBackend(nullptr);
    return 0;
}

// Neither a fixed disk nor a USB hard disk is ever claimed, written, or
// asked for; reading one needs the kernel's leave, which nobody lacks.
int neverAskedFor(const FakeMachine& m, const std::string& bus) {
    Steps check;
    check(becomeNobody());
    install(m, bus);
    for (int n : {0, 2}) {
        Handle disk(openDevice(drive(n)));
        check(disk.ok());
        check(!control(disk.h, FSCTL_LOCK_VOLUME));
        std::vector<unsigned char> chunk(kChunk, 0x5A);
        DWORD done = 0;
        check(!WriteFile(disk.h, chunk.data(), kChunk, &done, nullptr) && GetLastError() == ERROR_ACCESS_DENIED);
        check(!ReadFile(disk.h, chunk.data(), kChunk, &done, nullptr) && GetLastError() == ERROR_ACCESS_DENIED);
    }
    platform::SetBackend(nullptr);
    return 0;
}

class CardThroughService : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the nodes are made root's, and the job's side becomes nobody";
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});                // the system's disk
        m.AddDisk({.name = "sdb", .bytes = kCardBytes, .removable = true});  // the card
        m.AddDisk({.name = "sdc", .bytes = kCardBytes});                     // a USB hard disk
        m.MountNode("sda1", "/");
        ::chmod(m.root.c_str(), 0755);
        for (const char* node : {"sda", "sda1", "sdb", "sdc"}) ::chmod(m.Node(node).c_str(), 0600);
        card = readBytes(m.Node("sdb"), 0, kCardBytes);
        bus = std::make_unique<PrivateBus>(m.root);
        ASSERT_TRUE(bus->ok()) << "dbus-daemon did not start";
        service = std::make_unique<UDisks2StandIn>(bus->address(), m.root);
        for (const char* name : {"sda", "sdb", "sdc"}) service->Add(name, m.Node(name), devOf(name));
    }
    dev_t devOf(const std::string& name) {
        dev_t dev = 0;
        platform::blockdev::Sysfs(m.roots.sysBlock).ReadDev(name + "/dev", &dev);
        return dev;
    }
    std::string object(const char* name) { return std::string("/org/freedesktop/UDisks2/block_devices/") + name; }

    FakeMachine m;
    std::vector<unsigned char> card;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<UDisks2StandIn> service;
};

TEST_F(CardThroughService, ABackupAsksOnceForReadingAndReadsTheCardThroughTheDescriptor) {
    ASSERT_TRUE(service->Start());
    EXPECT_EXIT(std::_Exit(backup(m, bus->address(), card)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(service->Calls(), (std::vector<std::string>{"ResolveDevice " + m.Node("sdb"),
                                                          "OpenDevice " + object("sdb") + " r " + kFlags}));
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
}

TEST_F(CardThroughService, ARestoreAsksOnceForWritingThenHasThePartitionsRescanned) {
    ASSERT_TRUE(service->Start());
    const std::vector<unsigned char> image = pattern(kCardBytes - 4 * 512, 9);
    EXPECT_EXIT(std::_Exit(restore(m, bus->address(), image)), ::testing::ExitedWithCode(0), "");
    // A stand-in file takes no SCSI eject: nothing is ejected, so the
    // partitions are read anew once the claim is let go. Never a power-off.
    EXPECT_EQ(service->Calls(), (std::vector<std::string>{"ResolveDevice " + m.Node("sdb"),
                                                          "OpenDevice " + object("sdb") + " rw " + kFlags,
                                                          "ResolveDevice " + m.Node("sdb"), "Rescan " + object("sdb")}));
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, image.size()), image);
    EXPECT_EQ(readBytes(m.Node("sdb"), image.size(), 4 * 512),
              std::vector<unsigned char>(card.end() - 4 * 512, card.end()))
        << "the card past the image is as it was";
}

// Each answer that is no descriptor fails the job's first transfer with an
// error the job reports as a failure, and nothing reaches the card.
TEST_F(CardThroughService, EveryRefusalFailsTheJobAndLeavesTheCard) {
    struct Case {
        const char* name;
        const char* message;
        DWORD error;
    } cases[] = {
        {"org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized to perform operation", ERROR_ACCESS_DENIED},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", "The authentication dialog was dismissed",
         ERROR_ACCESS_DENIED},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation",
         ERROR_ACCESS_DENIED},
        {"org.freedesktop.UDisks2.Error.Failed", "Error opening device /dev/sdb: Device or resource busy",
         ERROR_SHARING_VIOLATION},
    };
    ASSERT_TRUE(service->Start());
    for (const Case& c : cases) {
        service->FailOpenWith(c.name, c.message);
        const size_t before = service->Calls().size();
        EXPECT_EXIT(std::_Exit(refused(m, bus->address(), c.error)), ::testing::ExitedWithCode(0), "") << c.name;
        const std::vector<std::string> calls = service->Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + (long)before, calls.end()),
                  (std::vector<std::string>{"ResolveDevice " + m.Node("sdb"),
                                            "OpenDevice " + object("sdb") + " r " + kFlags,
                                            "ResolveDevice " + m.Node("sdb"),
                                            "OpenDevice " + object("sdb") + " rw " + kFlags}))
            << c.name;
    }
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
}

TEST_F(CardThroughService, NoServiceOrNoBusFailsTheJobAsNotSupported) {
    // The service is not started: its name has no owner on the bus.
    EXPECT_EXIT(std::_Exit(refused(m, bus->address(), ERROR_NOT_SUPPORTED)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(refused(m, "unix:path=" + m.root + "/no-bus", ERROR_NOT_SUPPORTED)),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
}

TEST_F(CardThroughService, AnObjectOfAnotherDeviceNumberIsNeverOpened) {
    service = std::make_unique<UDisks2StandIn>(bus->address(), m.root);
    service->Add("sdb", m.Node("sdb"), makedev(8, 16));  // the node's sysfs says otherwise
    ASSERT_TRUE(service->Start());
    EXPECT_EXIT(std::_Exit(refused(m, bus->address(), ERROR_FILE_NOT_FOUND)), ::testing::ExitedWithCode(0), "");
    for (const std::string& call : service->Calls()) EXPECT_EQ(call.rfind("OpenDevice", 0), std::string::npos) << call;
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
}

TEST_F(CardThroughService, AFixedDiskOrAUsbHardDiskIsNeverAskedFor) {
    ASSERT_TRUE(service->Start());
    const auto fixed = readBytes(m.Node("sda"), 0, 64 * 1024), hard = readBytes(m.Node("sdc"), 0, 64 * 1024);
    EXPECT_EXIT(std::_Exit(neverAskedFor(m, bus->address())), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(service->Calls().empty());
    EXPECT_EQ(readBytes(m.Node("sda"), 0, 64 * 1024), fixed);
    EXPECT_EQ(readBytes(m.Node("sdc"), 0, 64 * 1024), hard);
}

// A job's start as the desktop's user on a card the desktop mounted, twice:
// the drive's lock unmounts nothing; the volume's lock has udisks2 unmount
// each mount, never with "force"; the restore's first write then has the
// card opened. A busy file system refuses the volume's lock ("in use"):
// nothing is opened, nothing written.
int mountedCardRestore(const FakeMachine& m, const std::string& bus, bool busy) {
    Steps check;
    check(becomeNobody());
    install(m, bus);
    {
        Handle card(openDevice(drive(1)));
        check(card.ok());
        startJob(check, card.h);
        check(m.MountsAt(m.root + "/mnt/card") == 2);
        Handle v(openDevice(volume('D')));
        check(v.ok());
        check(control(v.h, FSCTL_LOCK_VOLUME) == !busy);
        if (busy) {
            check(GetLastError() == ERROR_ACCESS_DENIED);
        } else {
            std::vector<unsigned char> chunk(kChunk, 0xA5);
            DWORD done = 0;
            check(WriteFile(card.h, chunk.data(), kChunk, &done, nullptr) && done == kChunk);
        }
    }
    platform::SetBackend(nullptr);
    return 0;
}

TEST_F(CardThroughService, AMountedCardIsUnmountedThroughTheServiceUnlessBusy) {
    service->SetMountTable(m.roots.mountTable);
    ASSERT_TRUE(service->Start());
    const std::string point = m.Folder("card");
    m.MountNode("sdb", point);
    m.MountNode("sdb", point);
    // Busy first: the same mounts then go once nothing holds them.
    for (bool busy : {true, false}) {
        service->FailUnmountWith(busy ? "org.freedesktop.UDisks2.Error.DeviceBusy" : "",
                                 busy ? "Error unmounting /dev/sdb: target is busy" : "");
        const size_t before = service->Calls().size();
        const auto bytes = readBytes(m.Node("sdb"), 0, kChunk);
        EXPECT_EXIT(std::_Exit(mountedCardRestore(m, bus->address(), busy)), ::testing::ExitedWithCode(0), "")
            << (busy ? "busy" : "idle");
        const std::vector<std::string> calls = service->Calls();
        const std::vector<std::string> unmount = {"ResolveDevice " + m.Node("sdb"), "Unmount " + object("sdb") + " {}"};
        std::vector<std::string> expected = unmount;
        if (!busy) {
            expected.insert(expected.end(), unmount.begin(), unmount.end());
            expected.push_back("ResolveDevice " + m.Node("sdb"));
            expected.push_back("OpenDevice " + object("sdb") + " rw " + kFlags);
        }
        EXPECT_EQ(std::vector<std::string>(calls.begin() + (long)before, calls.end()), expected)
            << (busy ? "busy" : "idle");
        EXPECT_EQ(m.MountsAt(point), busy ? 2 : 0);
        if (busy) {
            EXPECT_EQ(readBytes(m.Node("sdb"), 0, kChunk), bytes) << "written while in use";
        } else {
            EXPECT_EQ(readBytes(m.Node("sdb"), 0, kChunk), std::vector<unsigned char>(kChunk, 0xA5));
        }
    }
}

// Root opens the card itself: the bus is never spoken to.
TEST_F(CardThroughService, RootOpensDirectlyWithoutTheService) {
    ASSERT_TRUE(service->Start());
    install(m, bus->address());
    {
        Handle c(openDevice(drive(1)));
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(control(c.h, FSCTL_LOCK_VOLUME));
        std::vector<unsigned char> chunk(kChunk);
        DWORD done = 0;
        ASSERT_TRUE(ReadFile(c.h, chunk.data(), kChunk, &done, nullptr));
        EXPECT_EQ(chunk, std::vector<unsigned char>(card.begin(), card.begin() + kChunk));
    }
    platform::SetBackend(nullptr);
    EXPECT_TRUE(service->Calls().empty());
}

// corvane-probe as nobody says how each card would be opened, asking
// polkit without interaction and opening nothing.
int probeSays(const FakeMachine& m, const std::string& bus, const std::string& expected) {
    Steps check;
    check(becomeNobody());
    OpenerSeams seams;
    seams.busAddress = bus;
    const std::string report = probe::Report(m.roots, MakeSystemCardOpener(seams));
    check(report.find("      a job opens it: " + expected) != std::string::npos);
    // Only the card: the system's disk and the USB hard disk are no cards.
    size_t lines = 0;
    for (size_t at = 0; (at = report.find("a job opens it:", at)) != std::string::npos; ++at) ++lines;
    check(lines == 1);
    return 0;
}

TEST_F(CardThroughService, TheProbeSaysHowACardWouldBeOpened) {
    struct Case {
        int polkit;
        std::string says;
    } cases[] = {
        {1, "through udisks2 (polkit allows org.freedesktop.udisks2.open-device)"},
        {0, "through udisks2 (polkit will ask for a password for org.freedesktop.udisks2.open-device)"},
        {-1, "not at all (polkit refuses org.freedesktop.udisks2.open-device to this user)"},
    };
    ASSERT_TRUE(service->Start());
    for (const Case& c : cases) {
        service->PolkitAnswers(c.polkit);
        EXPECT_EXIT(std::_Exit(probeSays(m, bus->address(), c.says)), ::testing::ExitedWithCode(0), "") << c.says;
    }
    for (const std::string& call : service->Calls()) EXPECT_EQ(call.rfind("OpenDevice", 0), std::string::npos) << call;
    service->Stop();
    EXPECT_EXIT(std::_Exit(probeSays(m, bus->address(),
                                     "not at all (udisks2 is not running (org.freedesktop.DBus.Error.ServiceUnknown")),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
