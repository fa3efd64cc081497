// The program's own job start and workers, run by a user who may not open
// the card (a child that has become nobody), with a stand-in for udisks2 on
// a private bus: a backup and a restore go through the one descriptor the
// service hands out, and a refusal fails the job with nothing written and
// the old image as it was.
#include "platform/linux/card_opener.h"
#include "res/resources.h"
#include "tests/support/fake_machine.h"
#include "tests/support/udisks_standin.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"

#include <grp.h>

using namespace testsupport;

namespace {

constexpr uint64_t kCardBytes = 16ull * 63 * 8 * 512;

// The job as the launch runs it; the exit code tells how it ended:
// 0 done, 1 failed in the worker, 2 not started, 3 could not become nobody,
// 5 not started: the card in use.
int runJob(const FakeMachine& m, const std::string& bus, BYTE kind, const std::string& image) {
    // As root the child drops its supplementary groups, then its group, then its user to 65534.
    // The user goes last because once it is no longer root the other two calls would be refused.
    // Run without root, the job simply keeps the caller's ids.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
        return 3;
    platform::blockdev::OpenerSeams seams;
    seams.busAddress = bus;
    platform::SetBackend(
        std::make_shared<platform::LinuxBackend>(m.roots, platform::blockdev::MakeSystemCardOpener(seams)));
    InstallResources();
    // A manual-reset event that starts unsignalled; nothing here sets it, so the worker runs to
    // its end.
    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::strncpy(g_job.m_szImagePath, image.c_str(), MAX_PATH - 1);
    std::strncpy(g_job.m_szImageFile, image.c_str(), JOB_PATH_SIZE - 1);
    // A backup writes into the image's name plus ".new", for example images/card.img.new, beside
    // the image it may replace.
    std::strncpy(g_job.m_szNewImageFile, (image + ".new").c_str(), JOB_PATH_SIZE - 1);
    g_job.m_dwTotalBytes = kCardBytes;
    g_job.m_nJobKind = kind;
    // The launch makes and holds a backup's new file.
    if (kind == JOB_BACKUP && !HoldNewImage(g_job.m_szNewImageFile)) return 4;
    // A restore must be able to hold the existing image. Failing to hold either file gives exit
    // code 4.
    if (kind == JOB_RESTORE && !HoldImage(g_job.m_szImageFile)) return 4;
    const TransferStart start = StartTransferJob(kind, drive(1).c_str());
    // In-use is told apart from every other refusal, so a test can expect 5 where the service's
    // Unmount reported the card busy.
    if (start == TRANSFER_DEVICE_IN_USE) return 5;
    if (start != TRANSFER_STARTED) return 2;
    auto& thread = kind == JOB_BACKUP ? g_job.m_hBackupThread : g_job.m_hRestoreThread;
    while (thread.load() != nullptr) Sleep(1);
    // The result is read from the job before CloseDevice releases the descriptor.
    const bool failed = g_job.m_bFailed.load() != 0;
    CloseDevice();
    return failed ? 1 : 0;
}

class UDisksJob : public ::testing::Test {
protected:
    void SetUp() override {
        // The nodes are root's with mode 0600, and the job drops to another user, so only root can
        // stage this.
        if (::geteuid() != 0) GTEST_SKIP() << "the nodes are made root's, and the job's side becomes nobody";
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
        m.AddDisk({.name = "sdb", .bytes = kCardBytes, .removable = true});
        // sda1 holds the fake root file system, leaving sdb as the only removable disk.
        m.MountNode("sda1", "/");
        ::chmod(m.root.c_str(), 0755);
        for (const char* node : {"sda", "sda1", "sdb"}) ::chmod(m.Node(node).c_str(), 0600);
        writeBytes(m.Node("sdb"), 0, pattern(kCardBytes, 5));
        card = readBytes(m.Node("sdb"), 0, kCardBytes);
        images = m.Folder("images");
        ::chmod(images.c_str(), 0777);
        bus = std::make_unique<PrivateBus>(m.root);
        ASSERT_TRUE(bus->ok()) << "dbus-daemon did not start";
        service = std::make_unique<UDisks2StandIn>(bus->address(), m.root);
        dev_t dev = 0;
        platform::blockdev::Sysfs(m.roots.sysBlock).ReadDev("sdb/dev", &dev);
        service->Add("sdb", m.Node("sdb"), dev);
        ASSERT_TRUE(service->Start());
    }
    std::vector<std::string> openCalls() {
        std::vector<std::string> opens;
        for (const std::string& call : service->Calls())
            if (call.rfind("OpenDevice", 0) == 0) opens.push_back(call);
        return opens;
    }

    FakeMachine m;
    std::vector<unsigned char> card;
    std::string images;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<UDisks2StandIn> service;
};

TEST_F(UDisksJob, ABackupAndARestoreGoThroughOneDescriptorEach) {
    const std::string image = images + "/card.img";
    // EXPECT_EXIT runs the job in a forked child. _Exit ends it with runJob's code without running
    // atexit handlers or static destructors.
    EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_BACKUP, image)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readBytes(image, 0, kCardBytes + 1), card);

    // The image, changed, goes back onto the card.
    const std::string other = images + "/other.img";
    makeFile(other, kCardBytes, 0);
    writeBytes(other, 0, pattern(kCardBytes, 11));
    ::chmod(other.c_str(), 0644);
    EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_RESTORE, other)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), pattern(kCardBytes, 11));
    const std::string object = "/org/freedesktop/UDisks2/block_devices/sdb";
    // One OpenDevice per job. The backup asks for "r" and the restore for "rw", both with the same
    // three open flags.
    EXPECT_EQ(openCalls(), (std::vector<std::string>{"OpenDevice " + object + " r O_DIRECT|O_EXCL|O_CLOEXEC",
                                                     "OpenDevice " + object + " rw O_DIRECT|O_EXCL|O_CLOEXEC"}));
}

TEST_F(UDisksJob, ARefusedOpenFailsTheJobWithNothingWritten) {
    const std::string image = images + "/card.img";
    makeFile(image, 4096, 21);
    ::chmod(image.c_str(), 0644);
    const auto oldImage = readBytes(image, 0, 4096);
    // Each of the three not-authorized errors must fail both a backup and a restore in the worker
    // (exit 1).
    for (const char* error : {"org.freedesktop.UDisks2.Error.NotAuthorized",
                              "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                              "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"}) {
        service->FailOpenWith(error, "Not authorized to perform operation");
        EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_BACKUP, image)), ::testing::ExitedWithCode(1), "")
            << error;
        EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_RESTORE, image)), ::testing::ExitedWithCode(1), "")
            << error;
        std::remove((image + ".new").c_str());  // the dialog deletes a failed backup's new file
    }
    EXPECT_EQ(readBytes(image, 0, 4097), oldImage);
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
    // 3 errors times 2 jobs gives 6 OpenDevice calls, so each job asked exactly once.
    EXPECT_EQ(openCalls().size(), 6u);
}

// A card of two partitions, both mounted by the desktop (as the user, through
// udisks2): the job's start has the service unmount each, never forced, and
// the restore writes the card. Should a program hold the second, the job is
// refused as in use: nothing opened or written, the first left unmounted.
class UDisksMountedCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the nodes are made root's, and the job's side becomes nobody";
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
        // Two partitions of 1000 sectors each, starting at sectors 64 and 1064, both mounted
        // below.
        m.AddDisk({.name = "sdb", .bytes = kCardBytes, .removable = true, .parts = {{1, 64, 1000}, {2, 1064, 1000}}});
        m.MountNode("sda1", "/");
        m.MountNode("sdb1", m.Folder("p1"));
        m.MountNode("sdb2", m.Folder("p2"));
        ::chmod(m.root.c_str(), 0755);
        for (const char* node : {"sda", "sda1", "sdb", "sdb1", "sdb2"}) ::chmod(m.Node(node).c_str(), 0600);
        writeBytes(m.Node("sdb"), 0, pattern(kCardBytes, 5));
        card = readBytes(m.Node("sdb"), 0, kCardBytes);
        images = m.Folder("images");
        ::chmod(images.c_str(), 0777);
        image = images + "/card.img";
        makeFile(image, kCardBytes, 0);
        writeBytes(image, 0, pattern(kCardBytes, 11));
        ::chmod(image.c_str(), 0644);
        bus = std::make_unique<PrivateBus>(m.root);
        ASSERT_TRUE(bus->ok()) << "dbus-daemon did not start";
        service = std::make_unique<UDisks2StandIn>(bus->address(), m.root);
        for (const auto& [name, sysPath] : {std::pair{"sdb", "sdb"}, {"sdb1", "sdb/sdb1"}, {"sdb2", "sdb/sdb2"}}) {
            dev_t dev = 0;
            platform::blockdev::Sysfs(m.roots.sysBlock).ReadDev(std::string(sysPath) + "/dev", &dev);
            service->Add(name, m.Node(name), dev);
        }
        // Unmount takes mounts out of this table, which MountsAt then reads.
        service->SetMountTable(m.roots.mountTable);
        ASSERT_TRUE(service->Start());
    }
    std::vector<std::string> calls(const char* method) {
        std::vector<std::string> found;
        for (const std::string& call : service->Calls())
            if (call.rfind(method, 0) == 0) found.push_back(call);
        return found;
    }
    std::string object(const char* name) { return std::string("/org/freedesktop/UDisks2/block_devices/") + name; }

    FakeMachine m;
    std::vector<unsigned char> card;
    std::string images, image;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<UDisks2StandIn> service;
};

TEST_F(UDisksMountedCard, TheSecondBusyRefusesTheJobAsInUse) {
    // The error is given for sdb2's node only, so sdb1's Unmount still succeeds.
    service->FailUnmountWith("org.freedesktop.UDisks2.Error.DeviceBusy",
                             "Error unmounting " + m.Node("sdb2") + ": target is busy", m.Node("sdb2"));
    EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_RESTORE, image)), ::testing::ExitedWithCode(5), "");
    // Both partitions are asked in order, each with no options ("{}"), so never forced. The
    // refusal comes after sdb1 is already unmounted.
    EXPECT_EQ(calls("Unmount"), (std::vector<std::string>{"Unmount " + object("sdb1") + " {}",
                                                          "Unmount " + object("sdb2") + " {}"}));
    // A refusal during the unmounts means the card is never opened.
    EXPECT_TRUE(calls("OpenDevice").empty());
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), card);
    EXPECT_EQ(m.MountsAt(m.Folder("p1")), 0) << "the first is mounted again";
    EXPECT_EQ(m.MountsAt(m.Folder("p2")), 1);
}

TEST_F(UDisksMountedCard, IdleBothAreUnmountedAndTheCardWritten) {
    EXPECT_EXIT(std::_Exit(runJob(m, bus->address(), JOB_RESTORE, image)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls("Unmount"), (std::vector<std::string>{"Unmount " + object("sdb1") + " {}",
                                                          "Unmount " + object("sdb2") + " {}"}));
    // Only the whole disk is opened, read-write, after both unmounts.
    EXPECT_EQ(calls("OpenDevice"), (std::vector<std::string>{"OpenDevice " + object("sdb") +
                                                             " rw O_DIRECT|O_EXCL|O_CLOEXEC"}));
    EXPECT_EQ(readBytes(m.Node("sdb"), 0, kCardBytes), pattern(kCardBytes, 11));
    // After the restore neither partition is mounted.
    EXPECT_EQ(m.MountsAt(m.Folder("p1")) + m.MountsAt(m.Folder("p2")), 0);
}

}  // namespace
