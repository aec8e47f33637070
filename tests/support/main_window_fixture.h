// The real main window in a program folder of its own, with the built
// libraries and catalog, message boxes answered and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QItemSelectionModel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <initializer_list>
#include <memory>

#include "app/main_window.h"
#include "platform/program_folder.h"
#include "support/test_support.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

namespace ffw::test {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramFolder(dir.path());
        QFile::link(BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
        QFile::copy(BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
        PrepareProgramFolder();
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages << text;
            return answer;
        });
        form = std::make_unique<TForm1>();
        ASSERT_FALSE(form->TerminationRequested());
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        form.reset();
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    // Changes the program folder's files before the window reads them.
    virtual void PrepareProgramFolder() {}
    TTaskListModel *Model() const { return form->FileList->Model(); }
    void Select(std::initializer_list<int> rows)
    {
        auto *sel = test::Child<QTreeView>(*form->FileList, "Tree1")->selectionModel();
        if (rows.size() == 0)
            sel->clearSelection();
        // One change for the first row, as a click gives, then the others added.
        QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect;
        for (int r : rows) {
            sel->select(Model()->TaskIndex(r), how | QItemSelectionModel::Rows);
            how = QItemSelectionModel::Select;
        }
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    QStringList messages;
    bool answer = true; // what the boxes answer: OK/Yes, or Cancel/No
    std::unique_ptr<TForm1> form;
};

// Answers the next modal dialog of type D with `answer` once it shows.
template <class D>
void WhenShown(std::function<void(D &)> answer)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *d = qobject_cast<D *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(*d);
        }
    });
    timer->start(20);
}

} // namespace ffw::test
