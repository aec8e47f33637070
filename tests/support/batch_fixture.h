// A task list on real fixtures with the catalog's FLV profile, the real
// engine and probe, for tests that run batches without the main window.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <QStringList>

#include "services/after_done.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"
#include "tasks/add_files.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

namespace ffw::test {

class RecordingAfterDone : public TAfterDoneTarget {
public:
    QStringList calls;
    void FinishProgressWindow() override { calls << "finish"; }
    void OpenOutputFolder() override { calls << "open"; }
    void CloseMainWindowLater() override { calls << "close"; }
    void ShutdownSystem(bool restart) override { calls << (restart ? "reboot" : "poweroff"); }
};

// Runs the batch; `whileShown` runs once the progress window has started it,
// and the window is closed once "Finish" shows, as a user would.
inline void RunToFinish(TRunController &runner, const std::function<void(TForm_Convert &)> &whileShown = {})
{
    bool started = false;
    QObject::connect(runner.Progress(), &TForm_Convert::stateChanged, runner.Progress(), [&](TConvertState s) {
        if (s != TConvertState::Pause || started || !whileShown)
            return;
        started = true;
        QTimer::singleShot(0, runner.Progress(), [&] { whileShown(*runner.Progress()); });
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (runner.Progress()->State() == TConvertState::Finish)
            test::Child<QPushButton>(*runner.Progress(), "Button_SP")->click();
    });
    closer.start(50);
    runner.YCLButton_RUNClick();
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramFolder(BuiltProgramFolder());
        QString error;
        ASSERT_TRUE(LoadProfileCatalog(&error)) << error.toStdString();
        for (TLibraryUser *u : {static_cast<TLibraryUser *>(&engine_), static_cast<TLibraryUser *>(&probe_)})
            if (!u->LibrariesLoaded() && !u->LoadLibraries(BuiltProgramFolder() + "LibAV")) {
                ASSERT_TRUE(u->LoadLibraries(QString()));
            }
        SetMessageHandler([this](const QString &t, TMessageKind, TMessageButtons) {
            messages_ << t;
            return true;
        });
        // The FLV profile of the catalog, for every file that is added.
        for (int i = 0; i < Catalog().Formats.size(); ++i)
            if (Catalog().Formats[i].Ext == ".flv" && Catalog().Formats[i].Width > 0) {
                flv_ = i;
                break;
            }
        ASSERT_GE(flv_, 0);
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    QModelIndex Add(const QString &fixture)
    {
        const TAddedFile a = AddFileToList(list_, probe_, Fixture(fixture), flv_);
        EXPECT_TRUE(a.Task.isValid()) << a.Error.toStdString();
        return a.Task;
    }

    TConvertEngine engine_;
    TMediaProbe probe_;
    TTaskListModel list_;
    RecordingAfterDone afterDone_;
    QStringList messages_;
    int flv_ = -1;
};

} // namespace ffw::test
