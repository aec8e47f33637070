// A catalog naming an encoder this build of the libraries lacks, in the real
// main window: the profiles that need it stay in their places, greyed with
// the reason, and neither a click nor the keys give them to a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "profiles/profile_catalog.h"
#include "profiles/profile_menu.h"
#include "support/main_window_fixture.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"

using namespace ffw;

namespace {

const char kReason[] = "Not available: these FFmpeg libraries have no \"libsvtav0\" encoder.";

class UnavailableProfile : public test::MainWindowTest {
protected:
    // The shipped catalog with its AV1 encoder renamed to one no build has.
    void PrepareProgramFolder() override
    {
        QFile f(dir.filePath("format.dat"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray text = f.readAll();
        ASSERT_TRUE(text.contains("<VideoEncoder>libsvtav1</VideoEncoder>"));
        text.replace("<VideoEncoder>libsvtav1</VideoEncoder>", "<VideoEncoder>libsvtav0</VideoEncoder>");
        f.resize(0);
        f.seek(0);
        f.write(text);
    }
    TProfileMenu *Menu() const { return form->findChild<TProfileMenu *>(QStringLiteral("PROMenu")); }
    static bool NeedsMissingEncoder(const QAction *a)
    {
        const int p = ProfilePositionFromId(a->data().toString());
        return IsCatalogPosition(p) && Catalog().Formats[p].VideoEncoder == QLatin1String("libsvtav0");
    }
    // Whether the item's drawn area holds the greyed text colour.
    static bool DrawnGreyed(QMenu *group, QAction *a)
    {
        // The group is taller than the test screen: the item is scrolled in first.
        group->setActiveAction(a);
        QApplication::processEvents();
        const QImage shot = group->grab(group->actionGeometry(a)).toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 40; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == QColor(150, 150, 150))
                    return true;
        return false;
    }
};

TEST_F(UnavailableProfile, IsGreyedWithTheReasonAndCannotBeChosen)
{
    ASSERT_NE(Menu(), nullptr);
    QMenu *video = Menu()->GroupMenu(1);
    ASSERT_NE(video, nullptr);
    QList<QAction *> greyed;
    for (QAction *a : video->actions()) {
        EXPECT_EQ(a->isEnabled(), !NeedsMissingEncoder(a)) << a->text().toStdString();
        if (NeedsMissingEncoder(a)) {
            EXPECT_EQ(a->statusTip(), kReason);
            greyed << a;
        }
    }
    ASSERT_EQ(greyed.size(), 2) << "both AV1 profiles need the missing encoder";
    QAction *usable = video->actions().first();
    ASSERT_TRUE(usable->isEnabled());

    form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4")});
    ASSERT_EQ(Model()->TaskCount(), 1);
    Select({0});
    TTree *task = Model()->Record(Model()->TaskIndex(0));
    const QString before = task->ProfileName;
    QSignalSpy chosen(Menu(), &TProfileMenu::profileChosen);

    // The mouse: a click on the greyed item chooses nothing, leaves the menu
    // open; a click on a usable one chooses it (the click itself works).
    video->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(video));
    EXPECT_TRUE(DrawnGreyed(video, greyed.first()));
    EXPECT_FALSE(DrawnGreyed(video, usable));
    video->setActiveAction(greyed.first());
    QApplication::processEvents();
    QTest::mouseClick(video, Qt::LeftButton, {}, video->actionGeometry(greyed.first()).center());
    QApplication::processEvents();
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(video->isVisible());
    EXPECT_EQ(task->ProfileName, before);

    // The keys: moving down from the item before a greyed one passes over it.
    const int at = int(video->actions().indexOf(greyed.first()));
    ASSERT_GT(at, 0);
    video->setActiveAction(video->actions()[at - 1]);
    QTest::keyClick(video, Qt::Key_Down);
    EXPECT_NE(video->activeAction(), greyed.first());
    EXPECT_TRUE(video->activeAction() && video->activeAction()->isEnabled());

    video->setActiveAction(usable);
    QApplication::processEvents();
    QTest::mouseClick(video, Qt::LeftButton, {}, video->actionGeometry(usable).center());
    QApplication::processEvents();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(task->ProfileName, Catalog().Formats[ProfilePositionFromId(usable->data().toString())].Name);
    video->hide();
}

} // namespace
