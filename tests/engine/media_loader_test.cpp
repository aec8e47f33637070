/*
 * Exercises the process-wide library loader against the build's LibAV folder. Whole library sets
 * load through TLibraryUser objects, and load failures must name the file or function and the
 * reason. A failure inside a set must leave none of that set's libraries loaded. MakeLibAV builds
 * temporary folders from links to the real libraries, so that a test can leave one out or put
 * another file in its place. The loader is a single instance shared by all tests, so the fixture's
 * TearDown unloads sets and clears overrides before the next test runs.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/media_component.h"
#include "base/media_loader.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// A LibAV folder holding links to every library of the build, so that single
// members can be left out or replaced.
QString MakeLibAV(const QTemporaryDir &dir, const QStringList &skip = {})
{
    const QString src = test::BuiltProgramFolder() + "LibAV";
    const QString dst = dir.filePath("LibAV");
    QDir().mkpath(dst);
    // The link points at the target of an existing link, so the new link reaches the real file and
    // not another link.
    for (const QFileInfo &fi : QDir(src).entryInfoList({"lib*"}, QDir::Files | QDir::System)) {
        // Files are left out by matching their bare file name against the skip list.
        if (skip.contains(fi.fileName()))
            continue;
        QFile::link(fi.symLinkTarget().isEmpty() ? fi.absoluteFilePath() : fi.symLinkTarget(),
                    QDir(dst).filePath(fi.fileName()));
    }
    return dst;
}

class LoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave the process as the next test expects it: nothing loaded.
        TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet | LibBit(libAVDevice));
        // Overrides are cleared for each library index, so a replaced file name cannot carry over
        // into a later test.
        for (int i = 0; i < LibraryCount; ++i)
            TMediaLoader::Instance().SetFileNameOverride(i, QString());
    }
};

} // namespace

TEST_F(LoaderTest, LoadsEverySetFromTheBuiltProgramFolder)
{
    // All three users share one loader, so loading one set changes what the others report as
    // loaded.
    TLibraryUser engine(EngineLibrarySet), player(PlayerLibrarySet), probe(ProbeLibrarySet);
    const QString folder = test::BuiltProgramFolder() + "LibAV";
    EXPECT_FALSE(engine.LibrariesLoaded());
    ASSERT_TRUE(engine.LoadLibraries(folder)) << engine.LastErrMsg.toStdString();
    EXPECT_TRUE(engine.LibrariesLoaded());
    EXPECT_TRUE(probe.LibrariesLoaded()) << "the probe's set is inside the engine's";
    EXPECT_FALSE(player.LibrariesLoaded()) << "SDL is not loaded yet";
    ASSERT_TRUE(player.LoadLibraries(folder)) << player.LastErrMsg.toStdString();
    EXPECT_TRUE(TMediaLoader::Instance().LibraryLoaded(libSDL));
    EXPECT_FALSE(TMediaLoader::Instance().LibraryLoaded(libAVDevice)) << "avdevice is in no set";
}

TEST_F(LoaderTest, MissingOrEmptyFolderNamesTheFileAndTheReason)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("LibAV");
    QDir().mkpath(empty);
    const QString missing = dir.filePath("NoSuchFolder");
    // An empty folder and a missing one fail the same way for every set: the message carries
    // libAVCodec's full path and the system's reason.
    for (const QString &folder : {empty, missing}) {
        for (LibrarySet set : {EngineLibrarySet, PlayerLibrarySet, ProbeLibrarySet}) {
            TLibraryUser user(set);
            EXPECT_FALSE(user.LoadLibraries(folder));
            const QString expected = QString("Load library %1/%2 error: ")
                                         .arg(folder, TMediaLoader::Entry(libAVCodec).FileName);
            EXPECT_TRUE(user.LastErrMsg.startsWith(expected)) << user.LastErrMsg.toStdString();
            EXPECT_TRUE(user.LastErrMsg.contains("No such file")) << user.LastErrMsg.toStdString();
            EXPECT_FALSE(user.LibrariesLoaded());
        }
    }
}

TEST_F(LoaderTest, FailureUnloadsTheWholeSet)
{
    QTemporaryDir dir;
    // Without swscale the engine set fails part way through, so libraries loaded earlier in the
    // same call must be unloaded again.
    const QString folder = MakeLibAV(dir, {TMediaLoader::Entry(libSWScale).FileName});
    TLibraryUser engine(EngineLibrarySet);
    EXPECT_FALSE(engine.LoadLibraries(folder));
    EXPECT_TRUE(engine.LastErrMsg.contains(TMediaLoader::Entry(libSWScale).FileName));
    // None of the other engine libraries may stay loaded after the failure.
    for (int i : {libAVCodec, libAVFilter, libAVFormat, libAVUtil})
        EXPECT_FALSE(TMediaLoader::Instance().LibraryLoaded(i)) << i;
}

TEST_F(LoaderTest, LibraryWithoutAnEntryPointNamesTheFunction)
{
    QTemporaryDir dir;
    const QString folder = MakeLibAV(dir, {TMediaLoader::Entry(libSWScale).FileName});
    QFile::copy(FAKE_SWSCALE, QDir(folder).filePath(TMediaLoader::Entry(libSWScale).FileName));
    TLibraryUser probe(ProbeLibrarySet);
    EXPECT_FALSE(probe.LoadLibraries(folder));
    // sws_getContext exists in the stand-in; the next one in the table does not.
    const QString expected = QString("Load function sws_getCachedContext@%1 error: ")
                                 .arg(TMediaLoader::Entry(libSWScale).FileName);
    EXPECT_TRUE(probe.LastErrMsg.startsWith(expected)) << probe.LastErrMsg.toStdString();
    EXPECT_TRUE(probe.LastErrMsg.contains("undefined symbol")) << probe.LastErrMsg.toStdString();
    EXPECT_FALSE(TMediaLoader::Instance().LibraryLoaded(libSWScale)) << "the failed library is unloaded";
    // A correct folder afterwards loads.
    EXPECT_TRUE(probe.LoadLibraries(test::BuiltProgramFolder() + "LibAV")) << probe.LastErrMsg.toStdString();
}

TEST_F(LoaderTest, LibAVLinksPointAtTheLibrariesTheProgramUses)
{
    const QDir libav(test::BuiltProgramFolder() + "LibAV");
    // Every library index is checked, including avdevice, which belongs to no set.
    for (int i = 0; i < LibraryCount; ++i) {
        const QFileInfo fi(libav.filePath(TMediaLoader::Entry(i).FileName));
        EXPECT_TRUE(fi.isSymLink()) << fi.filePath().toStdString();
        // A link whose target is gone still counts as a link, so exists() is what catches it.
        EXPECT_TRUE(fi.exists()) << "dangling link " << fi.filePath().toStdString();
    }
}
