// Quit: what it asks, stops and lets go, with or without a worker's box up.
#include "tests/jobs/jobs_fixture.h"

using namespace jobs_test;

namespace {

// ---- Quit -------------------------------------------------------------------------------

struct QuitCase {
    const char* name;
    int button;  // 0: no job
    Op gateOp;
    bool gateOnCard;
    int gateCall;
    bool toComparison;  // hand over to the comparison first
    int answer;
    std::vector<Box> boxes;  // from Quit on
    bool ended;
    bool imageKept;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitTest : public JobsTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitTest, AsksStopsAndCleansUp) {
    const QuitCase& c = GetParam();
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 3);
    if (c.button == IDC_RESTORE) WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    Gate* gate = nullptr;
    if (c.button) {
        gate = &GateAt(c.gateOnCard ? drivePath(1) : c.button == IDC_BACKUP ? kNewImage : kImage, c.gateOp, c.gateCall);
        fwtest::Click(dlg, c.button);
        gate->AwaitReached();
        if (c.toComparison) {
            // The read phase is done once the worker waits in the comparison.
            fwtest::FireTimer(dlg, TIMER_BACKUP);
            ASSERT_TRUE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
        }
    }
    const size_t launchBoxes = Shown().size();
    answers.push_back(c.answer);
    fwtest::Click(dlg, IDC_QUIT);
    auto all = Shown();
    EXPECT_EQ(std::vector<Box>(all.begin() + (long)launchBoxes, all.end()), c.boxes);
    EXPECT_EQ(fwtest::Ended(dlg), c.ended);
    if (c.ended) {
        EXPECT_EQ(fwtest::Result(dlg), IDCANCEL);
        if (c.button) {
            EXPECT_EQ(g_job.m_hBackupThread.load(), nullptr) << "waited for";
            EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
            EXPECT_FALSE(world->DriveLocked(1)) << "released";
            EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE) << "closed";
            EXPECT_FALSE(AnyTimer());
            EXPECT_EQ(g_pDiskLayout, nullptr);
        }
        EXPECT_EQ(std::filesystem::exists(Host()), c.imageKept);
        if (c.button == IDC_RESTORE) {
            EXPECT_EQ(HostFile(), image);
        }
    } else {
        // Declined: the job goes on to its normal end.
        EXPECT_EQ(g_job.m_bQuitting.load(), 0);
        gate->open = true;
        FinishJob();
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
        EXPECT_EQ(HostFile(), Card(1));
        EXPECT_EQ(Shown().back(), kEject);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitTest,
    ::testing::Values(QuitCase{"no_job", 0, Op::Read, false, 0, false, IDYES, {}, true, false},
                      QuitCase{"backup_answered_no", IDC_BACKUP, Op::Write, false, 3, false, IDNO, {kStopBackup},
                               false, true},
                      QuitCase{"backup_read_phase_yes", IDC_BACKUP, Op::Write, false, 3, false, IDYES,
                               {kStopBackup}, true, false},
                      QuitCase{"backup_comparison_phase_yes", IDC_BACKUP, Op::Read, false, 3, true, IDYES,
                               {kStopBackup}, true, false},
                      QuitCase{"restore_yes", IDC_RESTORE, Op::Write, true, 3, false, IDYES, {kStopRestore}, true,
                               true}),
    [](const auto& p) { return std::string(p.param.name); });

// A job that ends while Quit asks is ended once, by its completion.
TEST_F(JobsTest, ABackupThatFinishesWhileQuitAsksIsKeptAndReleasedOnce) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    Gate& comparing = GateAt(kNewImage, Op::Read, 3);
    fwtest::Click(dlg, IDC_BACKUP);
    comparing.AwaitReached();
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    int controlsAfterCompletion = -1;
    quitHooks.push_back([&] {
        comparing.open = true;
        WaitWorker();
        fwtest::FireTimer(dlg, TIMER_VERIFY);  // the completion, with its eject notice
        controlsAfterCompletion = world->Calls(drivePath(1), Op::Control);
    });
    answers = {IDYES, IDOK};
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_EQ(Shown(), (std::vector<Box>{kStopBackup, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controlsAfterCompletion) << "released twice";
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(HostFile(), Card(1)) << "a verified image is never deleted";
    EXPECT_FALSE(world->DriveLocked(1));
}

TEST_F(JobsTest, ARestoreThatFinishesWhileQuitAsksIsReleasedOnce) {
    AddCard(1, 'E');
    const auto image = patternBytes(kCard, 3);
    WriteHost(image);
    CCorvaneDlg& dlg = OpenDialog();
    Gate& writing = GateAt(drivePath(1), Op::Write, 3);
    fwtest::Click(dlg, IDC_RESTORE);
    writing.AwaitReached();
    int controlsAfterCompletion = -1;
    quitHooks.push_back([&] {
        writing.open = true;
        WaitWorker();
        fwtest::FireTimer(dlg, TIMER_RESTORE);
        controlsAfterCompletion = world->Calls(drivePath(1), Op::Control);
    });
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_EQ(Shown(), (std::vector<Box>{confirmRestore('E'), kStopRestore, kEject}));
    EXPECT_EQ(world->Calls(drivePath(1), Op::Control), controlsAfterCompletion);
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(Card(1), image);
    EXPECT_EQ(HostFile(), image);
}

TEST_F(JobsTest, AReadPhaseThatEndsWhileQuitAsksGoesOnAfterANo) {
    AddCard(1, 'E');
    CCorvaneDlg& dlg = OpenDialog();
    Gate& copying = GateAt(kNewImage, Op::Write, 3);
    fwtest::Click(dlg, IDC_BACKUP);
    copying.AwaitReached();
    quitHooks.push_back([&] {
        copying.open = true;
        WaitWorker();  // read and comparison both done
        fwtest::FireTimer(dlg, TIMER_BACKUP);
        // The hand-over waits while the question is up.
        EXPECT_TRUE(fwtest::TimerRunning(dlg, TIMER_BACKUP));
        EXPECT_FALSE(fwtest::TimerRunning(dlg, TIMER_VERIFY));
        EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading...");
    });
    answers = {IDNO};
    fwtest::Click(dlg, IDC_QUIT);
    EXPECT_FALSE(fwtest::Ended(dlg));
    fwtest::FireTimer(dlg, TIMER_BACKUP);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Comparing...");
    fwtest::FireTimer(dlg, TIMER_VERIFY);
    EXPECT_EQ(fwtest::Text(dlg, IDC_STATUS), "Reading is completed.");
    EXPECT_EQ(Percent(), 100);
    EXPECT_EQ(Shown(), (std::vector<Box>{kStopBackup, kEject}));
    EXPECT_EQ(HostFile(), Card(1));
    EXPECT_EQ(g_job.m_nJobKind.load(), JOB_NONE);
    EXPECT_FALSE(world->DriveLocked(1));
    EXPECT_EQ(fwtest::AnimationState(dlg, IDC_ANIMATION).clip, 0u);
}

// ---- Quit with a worker's box up, on real Qt boxes ---------------------------------------

// The worker's own error box and Quit, on the real Qt boxes, in both orders:
// the box appears while Quit waits for that very worker, or it is up first
// and Quit is clicked over it. Either way the box stays answerable while Quit
// waits, and once it is answered the program ends with the card let go.
struct WorkersBoxCase {
    const char* name;
    bool boxFirst;  // the worker's box is up before Quit is clicked
};
void PrintTo(const WorkersBoxCase& c, std::ostream* os) { *os << c.name; }

class WorkersBoxTest : public JobsTest, public ::testing::WithParamInterface<WorkersBoxCase> {};

TEST_P(WorkersBoxTest, QuitEndsOnceThePersonAnswersIt) {
    AddCard(1, 'E');
    const std::vector<BYTE> card = Card(1);
    WriteHost(patternBytes(kSmallCard, 9));
    CCorvaneDlg& dlg = OpenDialog();
    // The worker waits at its first step in the image (the move to its
    // start: the launch opened it) until the real boxes are in place; that
    // step fails, and the worker says so in its own box.
    Gate& opening = GateAt(kImage, Op::Seek, 1);
    world->AddFault(Fault{kImage, Op::Seek, 1});
    fwtest::Click(dlg, IDC_RESTORE);
    opening.AwaitReached();
    qtfw::InstallQtBackend();

    auto visibleBox = [](const std::string& text) -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->text().toStdString() == text) return box;
        }
        return nullptr;
    };
    if (GetParam().boxFirst) {
        opening.open = true;
        // Within 30 seconds: the worker gets there in its own time; nothing
        // has answered its box.
        for (int waited = 0; waited < 3000 && !visibleBox(kRestoreFailed.text); ++waited) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            Sleep(10);
        }
        ASSERT_NE(visibleBox(kRestoreFailed.text), nullptr) << "the worker's box never showed";
    }

    std::vector<std::pair<std::string, bool>> seen;  // text, with an owner
    bool quitAnswered = false, workerAnswered = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Only once Quit waits does the worker go on to its box.
        if (quitAnswered) opening.open = true;
        if (QMessageBox* question = visibleBox(kStopRestore.text)) {
            seen.push_back({kStopRestore.text, question->parentWidget() != nullptr});
            question->button(QMessageBox::Yes)->click();
            quitAnswered = true;
        } else if (quitAnswered && !workerAnswered) {
            // Quit now waits for the worker, which waits for its box.
            if (QMessageBox* box = visibleBox(kRestoreFailed.text)) {
                seen.push_back({kRestoreFailed.text, box->parentWidget() != nullptr});
                box->button(QMessageBox::Ok)->click();
                workerAnswered = true;
            }
        }
    });
    poll.start();
    fwtest::Click(dlg, IDC_QUIT);
    poll.stop();
    EXPECT_TRUE(quitAnswered);
    EXPECT_TRUE(workerAnswered);
    // The worker's box belongs to the dialog, without being modal to it.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{kStopRestore.text, true}, {kRestoreFailed.text, true}}));
    EXPECT_TRUE(fwtest::Ended(dlg));
    EXPECT_EQ(fwtest::Result(dlg), IDCANCEL);
    EXPECT_EQ(g_job.m_hRestoreThread.load(), nullptr);
    EXPECT_FALSE(world->DriveLocked(1)) << "the card is let go";
    EXPECT_EQ(g_job.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Card(1), card) << "nothing written";
}

const WorkersBoxCase kWorkersBoxCases[] = {
    {"QuitFirst", false},
    {"BoxFirst", true},
};
INSTANTIATE_TEST_SUITE_P(Orders, WorkersBoxTest, ::testing::ValuesIn(kWorkersBoxCases),
                         [](const ::testing::TestParamInfo<WorkersBoxCase>& p) { return std::string(p.param.name); });

}  // namespace
