// The main window's profile bar and menu with real files: giving profiles to
// the selected files, the recent list, the quick lists that follow the
// selection, the enabling of the list's commands, and dropping files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "app/main_window.h"
#include "base/settings.h"
#include "platform/program_folder.h"
#include "preview/preview_panel.h"
#include "profiles/profile_bar.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_menu.h"
#include "profiles/quick_settings.h"
#include "profiles/profile_settings_window.h"
#include "profiles/user_profiles.h"
#include "support/main_window_fixture.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// Builds on the shared main-window fixture with lookups by catalog name and menu position, so a
// test can pick a profile as the menu does and then read the task records back.
class MainWindowProfiles : public test::MainWindowTest {
protected:
    // Returns the model's own record, not a copy, so reading it after an action shows what that
    // action wrote.
    TTree *Task(int row) const { return Model()->Record(Model()->TaskIndex(row)); }
    // A catalog position by profile name and the menu action that chooses it.
    static int Position(const QString &name)
    {
        // The first exact match by name wins. It gives -1 when the catalog has no such profile,
        // which most callers catch with ASSERT_GE before they index Formats with it.
        for (int i = 0; i < Catalog().Formats.size(); ++i)
            if (Catalog().Formats[i].Name == name)
                return i;
        return -1;
    }
    // Looks only in the given group's submenu and turns each action's data id into a catalog
    // position. It gives nullptr when that group does not list the position.
    QAction *ItemOf(int group, int position) const
    {
        for (QAction *a : form->PROMenu->GroupMenu(group)->actions())
            if (ProfilePositionFromId(a->data().toString()) == position)
                return a;
        return nullptr;
    }
    void AddThree()
    {
        // Rows follow the order given: row 0 is the H.264 clip, row 1 the audio-only file, and row
        // 2 the FLV clip. Later tests rely on row 1 being the one without video.
        form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4"), test::Fixture("audio_only.mp3"),
                                  test::Fixture("flv_sorenson_mp3.flv")});
        ASSERT_EQ(Model()->TaskCount(), 3);
    }
};

TEST_F(MainWindowProfiles, TheBarShowsTheDefaultProfile)
{
    // DefaultProfile must be a valid position before the next lines use it as an index into
    // Formats.
    ASSERT_TRUE(IsCatalogPosition(Catalog().DefaultProfile));
    EXPECT_EQ(form->profile_bar->CurrentProfileName, Catalog().Formats[Catalog().DefaultProfile].Name);
    EXPECT_EQ(form->profile_bar->CurrentCategory, Catalog().Formats[Catalog().DefaultProfile].categoryid);
    EXPECT_EQ(form->profile_bar->CurrentLook(), TProfileBar::Normal);
    // Five groups, their items named by the catalog.
    ASSERT_EQ(form->PROMenu->actions().size(), 5);
    // Index 3 is the fourth of the five groups. Elsewhere group 0 is "Recent" and group 4 is "User
    // Defined".
    EXPECT_EQ(form->PROMenu->actions()[3]->text(), "FLV Video");
    EXPECT_FALSE(form->PROMenu->GroupMenu(1)->actions().isEmpty());
}

// The bar is drawn in the accent colour: each category's picture on it must
// still be seen (the note of "Common Audio" was accent on accent).
TEST_F(MainWindowProfiles, EveryCategoryPictureStandsOutOnTheBar)
{
    TProfileBar *bar = form->profile_bar;
    for (int category = 1; category <= 4; ++category) {
        bar->CurrentCategory = category;
        const QImage shown = bar->grab().toImage();
        // The picture is taken as 16 px high and centred on the bar; for a bar 30 px high, top =
        // (30-16)/2 = 7, so rows 7 to 22 are examined.
        const int top = (shown.height() - 16) / 2;
        int standingOut = 0;
        for (int y = top; y < top + 16; ++y) {
            // The background is sampled in each row at x=2, left of the picture, so each pixel is
            // compared with its own row's background.
            const QColor back = shown.pixelColor(2, y);
            for (int x = 5; x < 21; ++x) {
                const QColor c = shown.pixelColor(x, y);
                // The picture spans x 5 to 20, which is 256 pixels in all, and at least 40 of them
                // must stand out. A pixel counts when its red, green and blue differences add up
                // to more than 150: 60 on each channel (180) counts, while 40 on each (120) does
                // not.
                if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) +
                        std::abs(c.blue() - back.blue()) > 150)
                    ++standingOut;
            }
        }
        EXPECT_GE(standingOut, 40) << "category " << category;
    }
}

TEST_F(MainWindowProfiles, ChoosingGivesTheProfileToEverySelectedFileThatCanTakeIt)
{
    AddThree();
    const int mp4 = Position("MP4 - H.264 Video");
    ASSERT_GE(mp4, 0);
    // All three rows are selected, so the one choice is offered to each of them, the audio file
    // included.
    Select({0, 1, 2});
    QAction *item = ItemOf(Catalog().Formats[mp4].categoryid, mp4);
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(Task(0)->ProfileName, "MP4 - H.264 Video");
    EXPECT_EQ(Task(2)->ProfileName, "MP4 - H.264 Video");
    EXPECT_EQ(Task(1)->ProfileName, "---") << "a video profile never goes to a file without video";
    EXPECT_EQ(Task(0)->State, "Ready");
    EXPECT_EQ(form->profile_bar->CurrentProfileName, "MP4 - H.264 Video");
    // The choice also becomes the default profile and is written to Setup.ini, as the next lines
    // check.
    EXPECT_EQ(Catalog().DefaultProfile, mp4);
    const TIniFile setup = SetupIni();
    EXPECT_EQ(setup.ReadInteger("ProFiles", "Recent_1", -1), mp4);
    EXPECT_EQ(setup.ReadInteger("ProFiles", "Default", -1), mp4);
    // Root holds "R" followed by the category id; category 2, for example, gives "R2".
    EXPECT_EQ(setup.ReadString("LastClick", "Root", ""), QStringLiteral("R%1").arg(Catalog().Formats[mp4].categoryid));
    // The "Recent" group offers it at once.
    ASSERT_FALSE(form->PROMenu->GroupMenu(0)->actions().isEmpty());
    // Catalog profiles in the menu carry "H" followed by their position, so position 12 gives
    // "H12"; user profiles carry "U" instead (see the Save as test).
    EXPECT_EQ(form->PROMenu->GroupMenu(0)->actions()[0]->data().toString(), QStringLiteral("H%1").arg(mp4));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainWindowProfiles, ChoosingWithNothingSelectedChangesNothing)
{
    AddThree();
    Select({});
    const int before = Catalog().DefaultProfile;
    const int mp3 = Position("MP3 - MPEG Layer-3 Audio");
    // When the catalog has no MP3 profile, any position other than the default is used: 1 when the
    // default is 0, and 0 otherwise.
    const int other = mp3 >= 0 ? mp3 : (before == 0 ? 1 : 0);
    // There is no null check: the profile is assumed to be listed in its category's group.
    ItemOf(Catalog().Formats[other].categoryid, other)->trigger();
    EXPECT_EQ(Catalog().DefaultProfile, before);
    EXPECT_EQ(form->profile_bar->CurrentProfileName, Catalog().Formats[before].Name);
    // A choice that reached no file leaves the Recent list unwritten.
    EXPECT_FALSE(SetupIni().ValueExists("ProFiles", "Recent_1"));
    EXPECT_NE(Task(0)->ProfileIndex, other);
}

TEST_F(MainWindowProfiles, QuickListsFollowTheSelectedTask)
{
    AddThree();
    Select({0});
    TTree *t = Task(0);
    ASSERT_GE(t->ProfileIndex, 0);
    EXPECT_GT(form->QuickSettings->Video_size->count(), 0);
    // Video_Bitrate is in bits per second and the list shows kbps by integer division, so 768000
    // shows as "768 kbps".
    EXPECT_EQ(form->QuickSettings->video_quality->currentText(), QStringLiteral("%1 kbps").arg(t->Video_Bitrate / 1000));
    // The audio file has no profile yet: the lists are empty.
    Select({1});
    EXPECT_EQ(form->QuickSettings->Video_size->count(), 0);
    EXPECT_EQ(form->QuickSettings->audio_quality->count(), 0);
    // Two selected: the lists keep what the first showed.
    Select({0});
    const QString shown = form->QuickSettings->Video_size->currentText();
    Select({0, 1});
    EXPECT_EQ(form->QuickSettings->Video_size->currentText(), shown);
    Select({});
    EXPECT_EQ(form->QuickSettings->Video_size->count(), 0);
}

TEST_F(MainWindowProfiles, CommandsFollowTheSelection)
{
    AddThree();
    Select({});
    EXPECT_FALSE(form->casdf1->isEnabled());
    EXPECT_FALSE(test::Child<TYCLButton>(*form->FileList, "YCLButton_remove")->isEnabled());
    Select({0});
    EXPECT_TRUE(form->casdf1->isEnabled());
    EXPECT_TRUE(test::Child<TYCLButton>(*form->FileList, "YCLButton_remove")->isEnabled());
    EXPECT_TRUE(form->YCLButton_RUN->isEnabled());
    // Unchecking every row leaves the selection as it is. processEvents lets any queued update of
    // the buttons run before the checks.
    form->FileList->UncheckAll1Click();
    QApplication::processEvents();
    EXPECT_FALSE(form->YCLButton_RUN->isEnabled()) << "nothing checked, nothing to start";
    EXPECT_FALSE(form->StartConversion1->isEnabled());
}

TEST_F(MainWindowProfiles, AllColumnsFitAtTheStartingSize)
{
    AddThree();
    QApplication::processEvents();
    QTreeView *tree = test::Child<QTreeView>(*form->FileList, "Tree1");
    // No sideways scrolling: the six columns share the list's width, the
    // file name taking what the others leave.
    EXPECT_LE(tree->header()->length(), tree->viewport()->width());
    // The file name column keeps at least 60 px even after the other five columns take their
    // widths.
    EXPECT_GE(tree->columnWidth(TTaskListModel::ColFileName), 60);
    // What a narrow column shortens is there in full as a tool tip.
    const QModelIndex task = Model()->TaskIndex(0);
    // Tool tips give the full texts that a narrow column may cut short.
    EXPECT_EQ(task.siblingAtColumn(TTaskListModel::ColFileName).data(Qt::ToolTipRole).toString(), Task(0)->FileName);
    EXPECT_EQ(task.siblingAtColumn(TTaskListModel::ColProfile).data(Qt::ToolTipRole).toString(), Task(0)->ProfileName);
}

TEST_F(MainWindowProfiles, TheProfileColumnShowsWholeNamesAndThePreviewGrowsWithTheWindow)
{
    AddThree();
    const int mp4 = Position("MP4 - H.264 Video");
    ASSERT_GE(mp4, 0);
    Select({0});
    // Row 0 gets the MP4 profile, so its long name is what the profile column must show.
    ItemOf(Catalog().Formats[mp4].categoryid, mp4)->trigger();
    QApplication::processEvents();
    QTreeView *tree = test::Child<QTreeView>(*form->FileList, "Tree1");
    // A cell counts as whole when it is at least the text's width plus 8 px; a name 150 px wide
    // needs a cell of 158 px.
    const auto shownWhole = [&] {
        const QModelIndex cell = Model()->TaskIndex(0).siblingAtColumn(TTaskListModel::ColProfile);
        const QRect r = tree->visualRect(cell);
        return r.width() >= tree->fontMetrics().horizontalAdvance(cell.data().toString()) + 8;
    };
    // At the starting size the name fits, and nothing scrolls sideways.
    EXPECT_EQ(form->Preview->width(), 268) << "the classic preview at the starting size";
    EXPECT_TRUE(shownWhole()) << tree->columnWidth(TTaskListModel::ColProfile);
    EXPECT_LE(tree->header()->length(), tree->viewport()->width());
    EXPECT_GE(tree->columnWidth(TTaskListModel::ColFileName), 60);

    // A large window: the preview takes a share of the new room.
    form->resize(1600, 1000);
    QApplication::processEvents();
    // After the resize the preview must be at least 450 px wide and its Panel1 at least 250 px
    // high.
    EXPECT_GE(form->Preview->width(), 450);
    EXPECT_GE(test::Child<QWidget>(*form->Preview, "Panel1")->height(), 250);
    EXPECT_TRUE(shownWhole());
    EXPECT_LE(tree->header()->length(), tree->viewport()->width());
}

TEST_F(MainWindowProfiles, LongDescriptionsGetTallItems)
{
    // The classic height is the least an item gets; a larger desktop font
    // may need more.
    for (int g = 1; g < 5; ++g) {
        QMenu *group = form->PROMenu->GroupMenu(g);
        // Polishing first makes actionGeometry use the menu's style and font even though the menu
        // is not shown.
        group->ensurePolished();
        for (QAction *a : group->actions()) {
            const int p = ProfilePositionFromId(a->data().toString());
            const int n = int(Catalog().Formats[p].Description.size());
            // The classic item has 17 px for each started run of 63 characters, plus 27 px. A
            // 130-character description has 130/63 = 2 full runs and a remainder of 4, so 3 lines
            // and 17*3+27 = 78 px; an empty one gives 27 px.
            const int classic = 17 * (n / 63 + (n % 63 > 0)) + 27;
            EXPECT_GE(group->actionGeometry(a).height(), classic) << Catalog().Formats[p].Name.toStdString();
        }
    }
}

TEST_F(MainWindowProfiles, DroppingAFolderAddsItsMediaFiles)
{
    QTemporaryDir drop;
    // notes.txt holds MP3 bytes yet is expected to be left out, so it is its name and not its
    // content that keeps it out. The "a" and "b" prefixes set the order checked below.
    QFile::copy(test::Fixture("mp4_h264_aac.mp4"), drop.filePath("b clip.mp4"));
    QFile::copy(test::Fixture("audio_only.mp3"), drop.filePath("a song.mp3"));
    QFile::copy(test::Fixture("audio_only.mp3"), drop.filePath("notes.txt"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(drop.path()), QUrl::fromLocalFile(test::Fixture("flv_sorenson_mp3.flv")),
                  QUrl("https://example.com/video.flv")});
    const QPoint at(20, 20);
    // The drag is entered and accepted before the drop, as happens with a real drag.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->FileList, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->FileList, &dropEvent);
    // The folder's two media files come in sorted by name, followed by the FLV that was dropped on
    // its own.
    ASSERT_EQ(Model()->TaskCount(), 3);
    EXPECT_EQ(Task(0)->Caption, "a song.mp3");
    EXPECT_EQ(Task(1)->Caption, "b clip.mp4");
    EXPECT_EQ(Task(2)->Caption, "flv_sorenson_mp3.flv");
    // Tasks added by one drop get consecutive IDs.
    EXPECT_EQ(Task(1)->TaskID + 1, Task(2)->TaskID);
}

TEST_F(MainWindowProfiles, AdvancedListsMirrorTheQuickListsAndChangeOnlyTheFirstTask)
{
    AddThree();
    // Rows 0 and 2 both have video, so both could take the size; only the first selected one must
    // change.
    Select({0, 2});
    TForm_seting *dlg = form->Form_seting;
    const int i640 = int(dlg->Video_size1->findText("640*480"));
    ASSERT_GE(i640, 0) << "the default profile offers 640*480";
    const int before = Task(2)->Width;
    // Only the current index is set, with no activated signal, and that alone must reach both the
    // quick list and task 0.
    dlg->Video_size1->setCurrentIndex(i640);
    EXPECT_EQ(form->QuickSettings->Video_size->currentText(), "640*480");
    EXPECT_EQ(Task(0)->Width, 640);
    EXPECT_EQ(Task(0)->Height, 480);
    EXPECT_EQ(Task(2)->Width, before) << "only the first selected file changes";
    const int last = form->QuickSettings->video_quality->count() - 1;
    // The opposite direction: a change in the quick list shows in the dialog's list.
    form->QuickSettings->video_quality->setCurrentIndex(last);
    EXPECT_EQ(dlg->video_quality1->currentIndex(), last);
    EXPECT_EQ(QStringLiteral("%1 kbps").arg(Task(0)->Video_Bitrate / 1000), form->QuickSettings->video_quality->currentText());
}

TEST_F(MainWindowProfiles, CancelPutsBackTheValuesAtOpeningWithAutoAndOriginalVolume)
{
    AddThree();
    Select({0});
    TForm_seting *dlg = form->Form_seting;
    // A copy of task 0 taken before any change, for comparison after Cancel.
    const TTree opened = *Task(0);
    dlg->show();
    QApplication::processEvents();
    dlg->Video_size1->setCurrentIndex(0);
    dlg->audio_quality1->setCurrentIndex(0);
    dlg->AspectRatio->setCurrentText("16:9");
    dlg->Audio_Volume->setCurrentText("50");
    // Changes in the dialog reach the task at once, so Cancel has to undo them.
    EXPECT_EQ(Task(0)->AspectRatio, "16:9");
    EXPECT_EQ(Task(0)->Volume, 50);
    // bsSkinButton2 closes the dialog and restores size and audio bitrate from the copy. Aspect
    // ratio and volume come back as "Auto" and -1 whatever they were, and -1 shows as "Keep
    // original volume".
    dlg->bsSkinButton2->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Task(0)->Width, opened.Width);
    EXPECT_EQ(Task(0)->Height, opened.Height);
    EXPECT_EQ(Task(0)->Audio_Bitrate, opened.Audio_Bitrate);
    EXPECT_EQ(Task(0)->AspectRatio, "Auto");
    EXPECT_EQ(Task(0)->Volume, -1);
    EXPECT_EQ(dlg->Audio_Volume->currentText(), "Keep original volume");
}

TEST_F(MainWindowProfiles, DefaultPutsBackTheProfileValues)
{
    AddThree();
    Select({0});
    TForm_seting *dlg = form->Form_seting;
    dlg->show();
    QApplication::processEvents();
    dlg->Video_size1->setCurrentIndex(0);
    dlg->video_quality1->setCurrentIndex(0);
    // bsSkinButton1 brings back the values of the task's profile and leaves the dialog open.
    dlg->bsSkinButton1->click();
    EXPECT_TRUE(dlg->isVisible()) << "\"Default\" does not close the dialog";
    // The expected values come from the catalog entry of the task's own profile.
    const TFormat &p = Catalog().Formats[Task(0)->ProfileIndex];
    EXPECT_EQ(Task(0)->Width, p.Width);
    EXPECT_EQ(Task(0)->Video_Bitrate, p.Video_Bitrate);
    EXPECT_EQ(Task(0)->Channels, p.Channels);
    EXPECT_EQ(Task(0)->State, "Ready");
    // The dialog is closed with OK so that it is not left on screen.
    dlg->Button_OK->click();
}

// Opens the profile menu from the bar, as a click does, then the group
// `group`, and gives how many profiles the opened group shows on screen.
int ShownInGroup(TForm1 &form, int group)
{
    TProfileMenu *menu = form.PROMenu;
    QMenu *sub = menu->GroupMenu(group);
    // Opens the menu as a click on the bar does; WaitFor then polls until the menu is on screen.
    form.profile_barMouseDown();
    EXPECT_TRUE(test::WaitFor([&] { return menu->isVisible(); }));
    // Making the group's entry active is what lets Right open that group.
    menu->setActiveAction(sub->menuAction());
    QTest::keyClick(menu, Qt::Key_Right); // opens the active group, as the keyboard does
    // Gives -1 when the group does not open within 3 s, and hides the main menu first so the next
    // call starts from a closed menu.
    if (!test::WaitFor([&] { return sub->isVisible(); }, 3000)) {
        menu->hide();
        return -1;
    }
    int shown = 0;
    // Only items more than 10 px high whose centre lies inside the submenu are counted, so items
    // scrolled or cut out of view do not count.
    for (QAction *a : sub->actions())
        if (sub->actionGeometry(a).height() > 10 && sub->rect().contains(sub->actionGeometry(a).center()))
            ++shown;
    // Both menus are closed and events processed, so the next call opens the menu afresh.
    sub->hide();
    menu->hide();
    QApplication::processEvents();
    return shown;
}

TEST_F(MainWindowProfiles, RecentAndUserDefinedShowTheirProfilesAtOnceInTheOpenedMenu)
{
    AddThree();
    // This may be -1 when the group did not open; the check below counts that as 0.
    const int before = ShownInGroup(*form, 0);
    const int mp4 = Position("MP4 - H.264 Video");
    Select({0});
    ItemOf(Catalog().Formats[mp4].categoryid, mp4)->trigger();
    EXPECT_EQ(ShownInGroup(*form, 0), qMax(before, 0) + 1) << "the choice is in \"Recent\"";

    // "Save as..." through the profile settings window and the name window.
    EXPECT_EQ(ShownInGroup(*form, 4), 0);
    // WhenShown answers the name window when it appears: the name is typed and Enter accepts it.
    test::WhenShown<TForm_SavePro>([](TForm_SavePro &d) {
        d.Edit1->setText("Phone clips");
        QTest::keyClick(d.Edit1, Qt::Key_Return);
    });
    TForm_seting *dlg = form->Form_seting;
    // These clicks are queued on the event loop instead of run here, so they act on the settings
    // window that Button_setClick opens: "Save as..." first, then OK.
    QTimer::singleShot(0, dlg, [dlg] {
        dlg->bsSkinButton3->click();
        dlg->Button_OK->click();
    });
    form->Button_setClick();
    EXPECT_EQ(ShownInGroup(*form, 4), 1) << "the new profile is in \"User Defined\"";
}

TEST_F(MainWindowProfiles, SaveAsRefusesABuiltInNameAndAsksBeforeReplacingOne)
{
    AddThree();
    Select({0});
    QStringList names{"MP4 - H.264 Video", "  mp4 - h.264 video ", "Mine"};
    // Each call takes the next name from the list, and an empty list gives an empty string. The
    // first two names are refused, each with a message and a new request, and "Mine" is saved on
    // the third.
    form->AskProfileName = [&](const QString &) { return names.isEmpty() ? QString() : names.takeFirst(); };
    form->SaveProfileAs();
    ASSERT_EQ(messages.size(), 2) << messages.join("|").toStdString();
    EXPECT_EQ(messages[0], "\"MP4 - H.264 Video\" is the name of a built-in profile. Please choose another name.");
    // The comparison ignores case and surrounding spaces, and the message quotes the trimmed name.
    EXPECT_TRUE(messages[1].startsWith("\"mp4 - h.264 video\" is the name of a built-in profile"));
    ASSERT_EQ(form->PROMenu->GroupMenu(4)->actions().size(), 1);
    const int first = ProfilePositionFromId(form->PROMenu->GroupMenu(4)->actions()[0]->data().toString());
    EXPECT_EQ(Catalog().Formats[first].Name, "Mine");

    // The same name again: asked; "No" asks for another name (here: none).
    messages.clear();
    // "mine" differs from the saved "Mine" only in case, so it counts as the same name.
    names = {"mine"};
    // The answer No to the replace question leads to a request for another name. The list is
    // empty, so that request ends the save with nothing written.
    answer = false;
    form->SaveProfileAs();
    EXPECT_EQ(messages, QStringList{"A profile named \"mine\" already exists. Replace it?"});
    EXPECT_EQ(form->PROMenu->GroupMenu(4)->actions().size(), 1);

    // "Yes": the new one takes its place, the old one leaves the menu.
    Select({2});
    messages.clear();
    names = {"Mine"};
    answer = true;
    form->SaveProfileAs();
    // The only message is the replace question.
    EXPECT_EQ(messages.size(), 1);
    ASSERT_EQ(form->PROMenu->GroupMenu(4)->actions().size(), 1);
    const int second = ProfilePositionFromId(form->PROMenu->GroupMenu(4)->actions()[0]->data().toString());
    // The replacement sits at a new position, and the old entry has left the group.
    EXPECT_NE(second, first);
    EXPECT_EQ(Catalog().Formats[second].Name, "Mine");
}

TEST_F(MainWindowProfiles, SaveAsMakesAProfileToChooseAtOnce)
{
    AddThree();
    Select({0});
    TForm_seting *dlg = form->Form_seting;
    dlg->show();
    QApplication::processEvents();
    // Save as is enabled while the task has a built-in profile.
    EXPECT_TRUE(dlg->bsSkinButton3->isEnabled()) << "a built-in profile can be saved";
    QString suggested;
    form->AskProfileName = [&](const QString &s) {
        suggested = s;
        return QStringLiteral("My = [phone]");
    };
    dlg->bsSkinButton3->click();
    dlg->Button_OK->click();
    // The name offered in the request is the task's current profile name.
    EXPECT_EQ(suggested, Task(0)->ProfileName);
    QMenu *user = form->PROMenu->GroupMenu(4);
    ASSERT_EQ(user->actions().size(), 1);
    QAction *mine = user->actions()[0];
    // User profiles carry ids that start with "U".
    EXPECT_EQ(mine->data().toString().left(1), "U");
    // Chosen for the other video file, and shown on the bar and in the list.
    Select({2});
    mine->trigger();
    EXPECT_EQ(Task(2)->ProfileName, "My = [phone]");
    EXPECT_EQ(form->profile_bar->CurrentProfileName, "My = [phone]");
    // A task with a user profile cannot be saved again.
    dlg->show();
    QApplication::processEvents();
    // Save as is disabled once the task has a user profile.
    EXPECT_FALSE(dlg->bsSkinButton3->isEnabled());
    dlg->Button_OK->click();
    // Cancel in the name dialog writes nothing.
    Select({0});
    // An empty name means the name window was cancelled.
    form->AskProfileName = [](const QString &) { return QString(); };
    form->SaveProfileAs();
    EXPECT_EQ(user->actions().size(), 1);
    // Removing it again, after the question.
    form->RemoveUserProfileAsked(ProfilePositionFromId(mine->data().toString()));
    EXPECT_TRUE(messages.last().startsWith("Remove the profile")) << messages.join("|").toStdString();
    EXPECT_EQ(form->PROMenu->GroupMenu(4)->actions().size(), 0);
}

} // namespace
