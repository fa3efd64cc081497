// A running job seen from another window: the time left in the title, the
// speed in the progress bar's tip, both driven by the dialog's own ticks on
// a card whose speed the test scripts; and the end of a long job told to
// the desktop's notification service.
#include "platform/backend.h"
#include "tests/jobs/jobs_fixture.h"
#include "tests/support/notify_standin.h"
#include "tests/support/udisks_standin.h"

#include <cmath>
#include <numeric>
#include <regex>

using namespace jobs_test;

namespace {

// DBUS_SESSION_BUS_ADDRESS for one test, put back afterwards: no test
// reaches the desktop of the machine it runs on.
class SessionBus {
public:
    explicit SessionBus(const std::string& address) {
        const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (v) saved_ = v;
        had_ = v != nullptr;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBus() {
        if (had_)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::string saved_;
    bool had_ = false;
};

class JobDisplayTest : public JobsTest {
protected:
    void SetUp() override {
        JobsTest::SetUp();
        noBus = std::make_unique<SessionBus>("unix:path=" + (folder / "no-bus").string());
        // The program's clock is the simulated card's.
        platform::SetTickSource([w = world] { return w->Clock(); });
    }
    void TearDown() override {
        JobsTest::TearDown();
        platform::SetTickSource(nullptr);
        noBus.reset();
    }

    // The timer that runs, or none.
    UINT_PTR RunningTimer() {
        for (UINT_PTR id : {TIMER_BACKUP, TIMER_RESTORE, TIMER_VERIFY})
            if (fwtest::TimerRunning(*dialog, id)) return id;
        return TIMER_NONE;
    }

    std::unique_ptr<SessionBus> noBus;
};

// ---- the time left, on a card of scripted speed ----------------------------------------

// Holds the worker before each of its card requests (never the test's own
// thread, whose launch reads the card too), so that the test sets the
// request's cost and runs the dialog's ticks at the simulated seconds in
// between.
struct Stepper {
    std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> reached{0};
    std::atomic<int> released{0};
    void Hold(int call) {
        if (std::this_thread::get_id() == testThread) return;
        reached = call;
        while (released.load() < call && WaitForSingleObject(g_job.m_hStopEvent, 1) != WAIT_OBJECT_0) {
        }
    }
};

// The seconds a title's words stand for: "less than a minute", "N min",
// "H h", "H h M min", each to the nearest minute.
bool ShownSeconds(const std::string& words, double* low, double* high) {
    std::smatch m;
    double minutes = -1;
    if (words == "less than a minute") {
        *low = 0;
        *high = 60;
        return true;
    }
    if (std::regex_match(words, m, std::regex("(\\d+) min")))
        minutes = std::stod(m[1]);
    else if (std::regex_match(words, m, std::regex("(\\d+) h")))
        minutes = 60 * std::stod(m[1]);
    else if (std::regex_match(words, m, std::regex("(\\d+) h (\\d+) min")))
        minutes = 60 * std::stod(m[1]) + std::stod(m[2]);
    if (minutes < 0) return false;
    *low = std::max(60.0, (minutes - 0.5) * 60);
    *high = (minutes + 0.5) * 60;
    return true;
}

struct ScriptedJob {
    const char* name;
    int button;
    Op held;     // the request the worker is held before
    const char* done;
};
void PrintTo(const ScriptedJob& j, std::ostream* os) { *os << j.name; }

class TimeLeftTest : public JobDisplayTest, public ::testing::WithParamInterface<ScriptedJob> {};

// Requests of 1,024,000 bytes, four that take 125 ms each and then four of
// 375 ms, in turn (a card whose pace changes every second or so, 250 ms a
// request on average: what the last second alone says is off by half or
// more), 1200 of them a pass: a backup of 10 minutes, a restore of 5 (each request is written and
// read back). At every tick after the first tenth of the job the title's
// time is within a tenth of the true time left (as near as its words say
// it); nothing about time in the first five seconds; the dialog's own
// texts are those of the phase; after the job the title and the tip are
// as before.
TEST_P(TimeLeftTest, WithinATenthOfTheTruthThroughTheDialogsTicks) {
    const ScriptedJob job = GetParam();
    constexpr int kRequests = 1200;
    constexpr ULONGLONG kRequest = TRANSFER_REQUEST_SIZE;
    constexpr ULONGLONG kCardBytes = kRequests * kRequest;
    const ULONGLONG kCostMs[] = {125, 125, 125, 125, 375, 375, 375, 375};
    AddCard(1, 'E', kCardBytes, 1, /*blank=*/true);
    if (job.button == IDC_RESTORE) {
        WriteHost({1, 2, 3});
        std::filesystem::resize_file(Host(), kCardBytes);
    }
    const int requests = kRequests * (job.button == IDC_BACKUP ? 2 : 1);
    std::vector<ULONGLONG> costs(requests);
    for (int i = 0; i < requests; ++i) costs[i] = kCostMs[i % 8];
    const double wholeJob = std::accumulate(costs.begin(), costs.end(), 0.0) / 1000;

    Stepper stepper;
    // Enough holds for every request, whatever the launch read before.
    for (int call = 1; call <= requests + 16; ++call)
        world->AtCall(drivePath(1), job.held, call, [&stepper, call] { stepper.Hold(call); });

    CCorvaneDlg& dlg = OpenDialog();
    const std::string idleTitle = fwtest::Title(dlg);
    ASSERT_EQ(idleTitle, "Corvane");
    g_job.m_dwRequestSize = TRANSFER_REQUEST_SIZE;
    world->SetCardSpeed(0);
    const ULONGLONG start = world->Clock();
    fwtest::Click(dlg, job.button);
    ASSERT_NE(RunningTimer(), TIMER_NONE);

    const std::regex quiet("Corvane: (\\d+)%");
    const std::regex timed("Corvane: (\\d+)% · (.+) left");
    const std::regex tipWithSpeed("(\\d+\\.\\d) MB/s · ([\\d,]+) of 1,228 MB");
    ULONGLONG nextTick = start + TRANSFER_TIMER_PERIOD;
    int handled = 0, request = 0, ticks = 0, timedTicks = 0;
    for (;;) {
        while (stepper.reached.load() <= handled && (g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()))
            Sleep(0);
        if (stepper.reached.load() <= handled) break;  // the worker is done
        handled = stepper.reached.load();
        const ULONGLONG now = world->Clock();
        while (now >= nextTick && RunningTimer() != TIMER_NONE) {
            fwtest::FireTimer(dlg, RunningTimer());
            nextTick += TRANSFER_TIMER_PERIOD;
            if (RunningTimer() == TIMER_NONE) break;
            ++ticks;
            const std::string title = fwtest::Title(dlg);
            const double elapsed = (double)(now - start) / 1000;
            std::smatch m;
            if (now - start < 5000) {
                EXPECT_TRUE(std::regex_match(title, m, quiet)) << "nothing about time at " << elapsed << " s: " << title;
                EXPECT_EQ(fwtest::ToolTip(dlg, IDC_PROGRESS).find("MB/s"), std::string::npos) << elapsed;
                continue;
            }
            const bool hasTime = std::regex_match(title, m, timed);
            // The whole job's percentage: a backup's comparison starts at 50.
            ASSERT_TRUE(hasTime || std::regex_match(title, m, quiet)) << title;
            const double wholeDone = (double)request / requests;
            EXPECT_NEAR(std::stod(m[1]), 100 * wholeDone, 1.5) << title;
            // The dialog's own percentage is the phase's, as it always was
            // (at the hand-over from the read to the comparison, 100 or 0).
            if (request != kRequests || job.button != IDC_BACKUP) {
                const double phaseDone = request < kRequests ? (double)request / kRequests
                                                             : (double)(request - kRequests) / kRequests;
                EXPECT_NEAR(Percent(), 100 * phaseDone, 1.5) << title;
            }
            if (wholeDone < 0.1) continue;
            ASSERT_TRUE(hasTime) << "a time by the first tenth of the job: " << title;
            ++timedTicks;
            double low = 0, high = 0;
            ASSERT_TRUE(ShownSeconds(m[2], &low, &high)) << title;
            const double truth = std::accumulate(costs.begin() + request, costs.end(), 0.0) / 1000;
            EXPECT_TRUE(high >= truth * 0.9 && low <= truth * 1.1)
                << title << " at " << elapsed << " s, truly " << truth << " s left";
            const std::string tip = fwtest::ToolTip(dlg, IDC_PROGRESS);
            std::smatch t;
            ASSERT_TRUE(std::regex_match(tip, t, tipWithSpeed)) << tip;
            // 1,024,000 bytes of the job in 250 ms on average.
            const double mbs = (double)kRequest / 0.25 / 1e6;
            EXPECT_NEAR(std::stod(t[1]), mbs, mbs * 0.1) << tip;
        }
        // The request the worker is about to make takes its scripted time.
        if (request < requests) {
            const ULONGLONG bytes = kRequest * (job.button == IDC_BACKUP ? 1 : 2);
            world->SetCardSpeed(bytes * 1000 / costs[request]);
            ++request;
        }
        stepper.released = handled;
    }
    EXPECT_EQ(request, requests) << "every request was held once";
    EXPECT_GT(timedTicks, (int)(0.8 * wholeJob)) << "the time left was shown through most of the job";
    FinishJob();
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), job.done);
    EXPECT_EQ(fwtest::Text(dlg, IDC_PERCENT), "100");
    EXPECT_EQ(fwtest::Title(dlg), idleTitle);
    EXPECT_EQ(fwtest::ToolTip(dlg, IDC_PROGRESS), "");
    EXPECT_GT(ticks, (int)wholeJob - 5);
}

const ScriptedJob kScriptedJobs[] = {
    {"Backup", IDC_BACKUP, Op::Read, "Reading is completed."},
    {"Restore", IDC_RESTORE, Op::Write, "Writing is completed."},
};
INSTANTIATE_TEST_SUITE_P(ScriptedCard, TimeLeftTest, ::testing::ValuesIn(kScriptedJobs),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the end of a long job on the desktop ----------------------------------------------

// A stand-in notification service on a private session bus: a job of more
// than a minute tells its outcome in the status line's words and asks for
// the user; a shorter one does neither.
class DesktopNoticeTest : public JobDisplayTest {
protected:
    void SetUp() override {
        JobDisplayTest::SetUp();
        bus = std::make_unique<testsupport::PrivateBus>(folder.string());
        ASSERT_TRUE(bus->ok()) << "dbus-daemon did not start";
        standIn = std::make_unique<testsupport::NotificationStandIn>(bus->address(), folder.string());
        onBus = std::make_unique<SessionBus>(bus->address());
    }
    void TearDown() override {
        onBus.reset();
        standIn.reset();
        bus.reset();
        JobDisplayTest::TearDown();
    }
    // A job on a card of kCard bytes that moves bytesPerSecond (0: no time).
    void RunJob(int button, ULONGLONG bytesPerSecond) {
        AddCard(1, 'E');
        if (button == IDC_RESTORE) WriteHost(patternBytes(kCard, 3));
        CCorvaneDlg& dlg = OpenDialog();
        world->SetCardSpeed(bytesPerSecond);
        fwtest::Click(dlg, button);
        FinishJob();
    }

    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<testsupport::NotificationStandIn> standIn;
    std::unique_ptr<SessionBus> onBus;
};

TEST_F(DesktopNoticeTest, ALongJobTellsItsOutcomeAShortOneNothing) {
    ASSERT_TRUE(standIn->Start());
    struct Case {
        const char* what;
        int button;
        ULONGLONG bytesPerSecond;  // kCard is 307,712 bytes
        bool fail;
        const char* told;  // nullptr: nothing
    };
    const Case cases[] = {
        {"a backup of two minutes", IDC_BACKUP, 5000, false, "Corvane|Corvane|Reading is completed."},
        {"a restore of two minutes", IDC_RESTORE, 5000, false, "Corvane|Corvane|Writing is completed."},
        {"a restore that fails after two minutes", IDC_RESTORE, 5000, true, "Corvane|Corvane|Write Error."},
        {"a backup of 41 seconds", IDC_BACKUP, 15000, false, nullptr},
        {"a backup that takes no time", IDC_BACKUP, 0, false, nullptr},
    };
    size_t told = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The card's fifth write from now fails.
        if (c.fail) world->AddFault({drivePath(1), Op::Write, world->Calls(drivePath(1), Op::Write) + 5});
        RunJob(c.button, c.bytesPerSecond);
        if (c.told) ++told;
        // The call is answered before the job's end goes on: its note is there.
        const auto notes = standIn->Notes();
        ASSERT_EQ(notes.size(), told);
        if (c.told) {
            EXPECT_EQ(notes.back(), c.told);
        }
        EXPECT_EQ(fwtest::AttentionRequests(*dialog), c.told ? 1 : 0);
        EXPECT_EQ(fwtest::Title(*dialog), "Corvane");
        fwtest::Close(*dialog);
        dialog.reset();
        world->RemoveDrive(1);
    }
}

// No service on the bus, or no bus at all: nothing is shown, nothing goes
// wrong, and the job ends as it would anyway.
TEST_F(DesktopNoticeTest, NothingWithoutAServiceOrABus) {
    for (const std::string& address : {bus->address(), "unix:path=" + (folder / "no-bus").string()}) {
        SCOPED_TRACE(address);
        SessionBus session(address);
        RunJob(IDC_BACKUP, 5000);
        EXPECT_EQ(fwtest::Text(*dialog, IDC_STATUS), "Reading is completed.");
        EXPECT_EQ(Shown(), std::vector<Box>{kEject});
        EXPECT_EQ(fwtest::AttentionRequests(*dialog), 1) << "the window still asks for the user";
        EXPECT_TRUE(standIn->Notes().empty());
        fwtest::Close(*dialog);
        dialog.reset();
        world->RemoveDrive(1);
        std::filesystem::remove(Host());
        std::lock_guard<std::mutex> guard(boxLock);
        boxes.clear();
    }
}

}  // namespace
