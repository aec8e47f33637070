// After-done actions: what each choice does at the end of a batch, the main
// menu and the Preferences list in step, and the shutdown request as it
// reaches a login service on a private bus.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include "services/after_done.h"
#include "services/desktop_notification.h"
#include "app/main_window.h"
#include "services/system_power.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "tasks/task_record.h"
#include "base/media_loader.h"
#include "base/media_component.h"
#include "platform/program_folder.h"
#include "services/preferences_window.h"
#include "support/test_support.h"
#include "ui/message_box.h"

using namespace ffw;

namespace {

// Records each action in call order, so a choice's sequence can be compared as one list.
class RecordingTarget : public TAfterDoneTarget {
public:
    QStringList calls;
    void FinishProgressWindow() override { calls << QStringLiteral("finish"); }
    void OpenOutputFolder() override { calls << QStringLiteral("open"); }
    void CloseMainWindowLater() override { calls << QStringLiteral("close"); }
    void ShutdownSystem(bool restart) override { calls << (restart ? QStringLiteral("reboot") : QStringLiteral("poweroff")); }
};

TEST(AfterDone, EachChoiceDoesItsActionsInOrder)
{
    // Choices 1 to 5 each map to their own sequence; 0 and the out-of-range 6 and -1 call nothing.
    const struct {
        int choice;
        QStringList calls;
    } cases[] = {
        {0, {}},
        {1, {"finish", "close"}},
        {2, {"open"}},
        {3, {"finish", "open", "close"}},
        {4, {"reboot"}},
        {5, {"poweroff"}},
        {6, {}},
        {-1, {}},
    };
    for (const auto &c : cases) {
        RecordingTarget t;
        PerformAfterDone(c.choice, t);
        EXPECT_EQ(t.calls, c.calls) << c.choice;
    }
    // The list and the menu carry their own texts for choice 3, and each is checked exactly as it
    // stands.
    EXPECT_EQ(AfterDoneListTexts()[3], QStringLiteral("Exit and Open Destinaltion Folder"));
    EXPECT_EQ(AfterDoneMenuTexts()[3], QStringLiteral("Exit and Open Destination Folder"));
}

// Logs each request as "restart message notice" and refuses it with a reason.
class RecordingPower : public TSystemPower {
public:
    explicit RecordingPower(QStringList *log) : log_(log) {}
    bool Shutdown(bool restart, const QString &message, int notice, QString *reason) override
    {
        *log_ << QStringLiteral("%1 %2 %3").arg(restart ? "reboot" : "poweroff", message).arg(notice);
        *reason = QStringLiteral("refused by the test");
        return false;
    }
    QStringList *log_;
};

TEST(AfterDone, ShutdownSystemAsksForAForcedRequestWithOneSecondOfNotice)
{
    QStringList log;
    SetSystemPower(std::make_unique<RecordingPower>(&log));
    ShutdownSystem(true);  // a refusal is silent: nothing is thrown or shown
    ShutdownSystem(false);
    SetSystemPower(nullptr);
    // Both requests carry the message "ShutDown!" and a notice of one second.
    EXPECT_EQ(log, (QStringList{"reboot ShutDown! 1", "poweroff ShutDown! 1"}));
}

// A stand-in for systemd-logind's manager object on a private bus; it lives
// in a thread of its own so the blocking calls of the code under test are
// answered while the test's thread waits.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Each method call received, as text, in arrival order.
    QStringList calls;
    bool refuseSchedule = false;
public slots:
    void SetWallMessage(const QString &message, bool enable)
    {
        calls << QStringLiteral("SetWallMessage %1 %2").arg(message).arg(enable);
    }
    void ScheduleShutdown(const QString &type, qulonglong usec, const QDBusMessage &msg)
    {
        // usec is read as an absolute time in microseconds since the epoch; a time 800 ms ahead
        // gives aheadMs 800 and is logged "1s", a past time or one more than a second ahead "?".
        const qint64 aheadMs = qint64(usec / 1000) - QDateTime::currentMSecsSinceEpoch();
        calls << QStringLiteral("ScheduleShutdown %1 %2").arg(type).arg(aheadMs > 0 && aheadMs <= 1000 ? "1s" : "?");
        if (refuseSchedule) {
            // With a delayed reply the slot's own return is not sent; the error reply goes out
            // instead on the server connection.
            msg.setDelayedReply(true);
            QDBusConnection(QStringLiteral("fake-login1"))
                .send(msg.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                           QStringLiteral("not allowed")));
        }
    }
    // The bool is printed as 0 or 1, so a non-interactive call is logged "PowerOff 0".
    void PowerOff(bool interactive) { calls << QStringLiteral("PowerOff %1").arg(interactive); }
    void Reboot(bool interactive) { calls << QStringLiteral("Reboot %1").arg(interactive); }
    // As logind: the lock lasts while the caller keeps the write end of a
    // pipe open; this side keeps the read end, which sees the end of file
    // once every copy of the write end is closed.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        calls << QStringLiteral("Inhibit %1|%2|%3|%4").arg(what, who, why, mode);
        int ends[2];
        // A failed pipe returns an invalid descriptor and records no lock.
        if (::pipe(ends) != 0)
            return {};
        lockReadEnds << ends[0];
        // QDBusUnixFileDescriptor keeps its own duplicate, so the local write end can be closed
        // and only the caller's copy holds the lock.
        QDBusUnixFileDescriptor lock(ends[1]); // a duplicate travels to the caller
        ::close(ends[1]);
        return lock;
    }

public:
    // Read ends of every lock handed out, in order; each is closed when the object is destroyed.
    QList<int> lockReadEnds;
    ~FakeLogin1() override
    {
        for (int fd : lockReadEnds)
            ::close(fd);
    }
};

// Whether the caller still holds the lock handed out on `readEnd`.
bool LockHeld(int readEnd)
{
    // A zero timeout makes poll only look: 0 means nothing to read, so a write end is still open;
    // end of file counts as readable.
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// A stand-in for the desktop's notification service.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList calls;
public slots:
    // Records app, summary, body and the actions joined by commas; every notification gets the id
    // 42.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        calls << QStringLiteral("%1|%2|%3|%4").arg(app, summary, body, actions.join(','));
        return 42;
    }
};

class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A private session bus; --print-address writes the bus address as the first line of
        // output.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon_.waitForStarted(10000)) << "dbus-daemon is part of the setup script";
        ASSERT_TRUE(daemon_.waitForReadyRead(10000));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // The serving side of the bus, under its own connection name, separate from the client
        // connection.
        server_ = QDBusConnection::connectToBus(address_, QStringLiteral("fake-login1"));
        ASSERT_TRUE(server_.isConnected());
        fake_ = new FakeLogin1;
        fake_->moveToThread(&thread_);
        thread_.start();
        ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/login1"), fake_,
                                           QDBusConnection::ExportAllSlots));
        notifications_ = new FakeNotifications;
        notifications_->moveToThread(&thread_);
        ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), notifications_,
                                           QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // Connections are dropped and the thread stopped before the objects it ran are deleted;
        // the daemon is killed last.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        thread_.quit();
        thread_.wait();
        delete fake_;
        delete notifications_;
        daemon_.kill();
        daemon_.waitForFinished();
    }
    // Connects under the name "client"; asking again with the same name returns the same
    // connection.
    QDBusConnection Client() { return QDBusConnection::connectToBus(address_, QStringLiteral("client")); }

    QProcess daemon_;
    QString address_;
    // QDBusConnection has no default constructor; SetUp replaces this empty one.
    QDBusConnection server_{QString()};
    QThread thread_;
    FakeLogin1 *fake_ = nullptr;
    FakeNotifications *notifications_ = nullptr;
};

TEST_F(PrivateBus, TheEndOfABatchIsToldAndAClickOpensTheFolder)
{
    // The count is written with "file" or "files", and a failure count only when it is not zero.
    EXPECT_EQ(TDesktopNotifier::BatchSummary(1, 0), "1 file converted");
    EXPECT_EQ(TDesktopNotifier::BatchSummary(2, 1), "2 files converted, 1 failed");
    TDesktopNotifier notifier(Client());
    QSignalSpy delivered(&notifier, &TDesktopNotifier::delivered);
    int clicks = 0;
    notifier.Notify("FLV Framewell Pro", TDesktopNotifier::BatchSummary(3, 0), [&] { ++clicks; });
    // The notifier sends asynchronously and reports the service's id through delivered.
    ASSERT_TRUE(delivered.wait(5000));
    EXPECT_EQ(delivered.first().first().toUInt(), 42u);
    // The application name also serves as the summary, the batch text is the body, and one default
    // action is labelled "Open Folder".
    EXPECT_EQ(notifications_->calls,
              QStringList{"FLV Framewell Pro|FLV Framewell Pro|3 files converted|default,Open Folder"});
    // The service reports the click as a signal; another notification's
    // click does nothing.
    auto click = [&](uint id) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << QStringLiteral("default");
        server_.send(signal);
    };
    click(7);
    click(42);
    // Only the click with id 42 counts; the further 100 ms wait shows that no second call follows.
    QTRY_COMPARE_WITH_TIMEOUT(clicks, 1, 5000);
    QTest::qWait(100);
    EXPECT_EQ(clicks, 1);
}

TEST(DesktopNotifier, NoSessionBusIsNoError)
{
    // A bus address that cannot be reached must leave Notify without effect and without a crash or
    // throw.
    TDesktopNotifier notifier(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
    notifier.Notify("FLV Framewell Pro", "1 file converted", [] {});
    QDBusConnection::disconnectFromBus("none");
}

TEST_F(PrivateBus, RestartSchedulesARebootWithTheMessage)
{
    TLogindPower power(Client());
    QString reason;
    ASSERT_TRUE(power.Shutdown(true, QStringLiteral("ShutDown!"), 1, &reason)) << qPrintable(reason);
    // The wall message is set first, then a reboot is scheduled within a second.
    EXPECT_EQ(fake_->calls, (QStringList{"SetWallMessage ShutDown! 1", "ScheduleShutdown reboot 1s"}));
}

TEST_F(PrivateBus, ARefusedScheduleFallsBackToTheImmediateCall)
{
    fake_->refuseSchedule = true;
    TLogindPower power(Client());
    QString reason;
    ASSERT_TRUE(power.Shutdown(false, QStringLiteral("ShutDown!"), 1, &reason)) << qPrintable(reason);
    // After the error reply the request falls back to PowerOff(false); no reboot is asked for.
    EXPECT_EQ(fake_->calls.last(), QStringLiteral("PowerOff 0"));
    EXPECT_FALSE(fake_->calls.contains(QStringLiteral("Reboot 0")));
}

TEST_F(PrivateBus, AMissingServiceIsAQuietFailure)
{
    // With the service gone, Shutdown fails and still gives a reason.
    server_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    ASSERT_TRUE(server_.unregisterService(QStringLiteral("org.freedesktop.login1")));
    TLogindPower power(Client());
    QString reason;
    EXPECT_FALSE(power.Shutdown(false, QStringLiteral("ShutDown!"), 1, &reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(PrivateBus, TheSleepLockIsHeldThroughItsDescriptor)
{
    TLogindInhibitor inhibitor(Client());
    QString reason;
    ASSERT_TRUE(inhibitor.Inhibit("FLV Framewell Pro", "Converting video files", &reason)) << qPrintable(reason);
    // A second Inhibit while the lock is held succeeds without a new call, as the single Inhibit
    // entry below shows.
    EXPECT_TRUE(inhibitor.Inhibit("FLV Framewell Pro", "Converting video files", &reason)) << "held: no second lock";
    EXPECT_EQ(fake_->calls, QStringList{"Inhibit sleep:idle|FLV Framewell Pro|Converting video files|block"});
    ASSERT_EQ(fake_->lockReadEnds.size(), 1);
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_TRUE(LockHeld(fake_->lockReadEnds[0]));
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    // Release closes the caller's descriptor; the read end sees end of file only once every copy
    // is closed, so it is polled for up to 5 s.
    EXPECT_TRUE(test::WaitFor([&] { return !LockHeld(fake_->lockReadEnds[0]); }, 5000));

    // No service: refused with a reason, nothing held.
    server_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    ASSERT_TRUE(server_.unregisterService(QStringLiteral("org.freedesktop.login1")));
    reason.clear();
    // After Release the inhibitor holds nothing, so this Inhibit reaches the bus and fails.
    EXPECT_FALSE(inhibitor.Inhibit("FLV Framewell Pro", "Converting video files", &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(inhibitor.Held());
}

// Two real batches through the main window: the lock is taken when each
// starts and given back when the first ends and when the second is stopped.
TEST_F(PrivateBus, ABatchKeepsTheComputerAwakeUntilItEndsOrIsStopped)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    // The temporary program folder gets the libraries as a link and copies of the data files from
    // the built program folder.
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    QDir(dir.path()).mkpath("data");
    QFile::copy(test::BuiltProgramFolder() + "data/oldfilm.dat", dir.filePath("data/oldfilm.dat"));
    QStringList messages;
    // Every message box text is recorded and answered as accepted; none may have appeared by the
    // end.
    SetMessageHandler([&](const QString &t, TMessageKind, TMessageButtons) {
        messages << t;
        return true;
    });
    // The main window takes its sleep lock through the client connection.
    SetSleepInhibitor(std::make_unique<TLogindInhibitor>(Client()));
    {
        TForm1 form;
        ASSERT_FALSE(form.TerminationRequested()) << messages.join("; ").toStdString();
        form.video_name1->setText(dir.path());
        form.FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4")});
        ASSERT_EQ(form.FileList->Model()->TaskCount(), 1);
        TForm_Convert *progress = form.Runner->Progress();
        // Stopping is confirmed without a question.
        progress->ConfirmStop = [](QWidget *, const QString &) { return true; };

        // Runs a batch; while it converts, whether the lock is held, then
        // `stop` presses "Cancel" or the batch runs to its end.
        const auto run = [&](bool stop) {
            bool heldWhileRunning = false;
            bool seen = false;
            QMetaObject::Connection c = QObject::connect(progress, &TForm_Convert::stateChanged, progress,
                                                         [&](TConvertState s) {
                // Only the first change to Pause in a run is used; the check runs from a
                // zero-delay timer, after the state change has been handled.
                if (s != TConvertState::Pause || seen)
                    return;
                seen = true;
                QTimer::singleShot(0, progress, [&] {
                    heldWhileRunning = SleepInhibitor().Held() && !fake_->lockReadEnds.isEmpty() &&
                                       LockHeld(fake_->lockReadEnds.last());
                    if (stop)
                        test::Child<QPushButton>(*progress, "Button_cancel")->click();
                });
            });
            QTimer closer;
            // Every 50 ms a finished batch is closed with Button_SP, so YCLButton_RUNClick can
            // return.
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (progress->State() == TConvertState::Finish)
                    test::Child<QPushButton>(*progress, "Button_SP")->click();
            });
            closer.start(50);
            // Returns only once the batch has ended, so heldWhileRunning is read after the whole
            // run.
            form.Runner->YCLButton_RUNClick();
            QObject::disconnect(c);
            return heldWhileRunning;
        };

        EXPECT_TRUE(run(false)) << "held while the first batch converts";
        // The first batch ran to its end and its task is done; the lock has been given back.
        EXPECT_EQ(form.FileList->Model()->Record(form.FileList->Model()->TaskIndex(0))->State, StateDone);
        EXPECT_FALSE(SleepInhibitor().Held());
        EXPECT_TRUE(test::WaitFor([&] { return !LockHeld(fake_->lockReadEnds.last()); }, 5000));

        form.FileList->AddFiles({test::Fixture("bench_640x480_10s.mp4")});
        EXPECT_TRUE(run(true)) << "held while the second batch converts";
        // The stopped second batch leaves its task ready.
        EXPECT_EQ(form.FileList->Model()->Record(form.FileList->Model()->TaskIndex(1))->State, StateReady);
        EXPECT_FALSE(SleepInhibitor().Held());
        // A new batch asks for a new lock rather than reusing the first.
        ASSERT_EQ(fake_->lockReadEnds.size(), 2) << "one lock per batch";
        EXPECT_TRUE(test::WaitFor([&] { return !LockHeld(fake_->lockReadEnds.last()); }, 5000));
    }
    SetSleepInhibitor(nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    SetMessageHandler(nullptr);
    SetProgramFolder(QString());
    // Unloads PlayerLibrarySet, so the next test starts without it loaded.
    TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
}

// The menu's radio items and the Preferences list always show one choice.
TEST(AfterDoneMenu, MenuAndListStayInStepAndStartAtNoAction)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    QStringList messages;
    SetMessageHandler([&](const QString &t, TMessageKind, TMessageButtons) {
        messages << t;
        return true;
    });
    {
        TForm1 form;
        ASSERT_FALSE(form.TerminationRequested()) << messages.join("; ").toStdString();
        // While the main window exists, Form_Preferences is its Preferences window; it is cleared
        // when the window is destroyed.
        ASSERT_EQ(Form_Preferences, form.Preferences());
        ASSERT_EQ(form.AfterDoneItems.size(), 6);
        EXPECT_TRUE(form.findChild<QAction *>("NoActions1")->isChecked());
        // Triggering a menu item selects the matching list entry; choosing list index 2 below
        // checks only the matching radio item.
        form.findChild<QAction *>("ShutDown1")->trigger();
        EXPECT_EQ(test::Child<QComboBox>(*Form_Preferences, "ComboBox1")->currentText(), QStringLiteral("Shut Down"));
        test::Child<QComboBox>(*Form_Preferences, "ComboBox1")->setCurrentIndex(2);
        EXPECT_TRUE(form.findChild<QAction *>("OpenDestinationFolder1")->isChecked());
        EXPECT_FALSE(form.findChild<QAction *>("ShutDown1")->isChecked());

        // The actions the run controller triggers through the window.
        QString opened;
        // OpenFolder is replaced so no folder is really opened; choice 2 opens the output folder
        // shown in video_name1.
        form.OpenFolder = [&](const QString &f) { opened = f; };
        PerformAfterDone(Form_Preferences->AfterDone(), form);
        EXPECT_EQ(opened, form.video_name1->text());
        // Exit starts the 1000 ms close timer, stopped here so the window is not closed.
        PerformAfterDone(int(TAfterDone::Exit), form);
        EXPECT_TRUE(form.Timer_close->isActive());
        EXPECT_EQ(form.Timer_close->interval(), 1000);
        form.Timer_close->stop();
    }
    EXPECT_EQ(Form_Preferences, nullptr);
    {
        // A new start is back at "No Action".
        TForm1 form;
        // The choice is not kept from one start to the next.
        EXPECT_EQ(Form_Preferences->AfterDone(), 0);
        EXPECT_TRUE(form.AfterDoneItems[0]->isChecked());
    }
    SetMessageHandler(nullptr);
    SetProgramFolder(QString());
    TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
}

} // namespace

#include "after_done_test.moc"
