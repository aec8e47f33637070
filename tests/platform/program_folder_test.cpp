// Where the program keeps the files it writes: beside itself when it may,
// in the user's own folders when the program folder is a system install.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/program_folder.h"

namespace {

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path below lies inside this temporary folder, so the test stops at once if the
        // folder could not be made.
        ASSERT_TRUE(dir_.isValid());
        program_ = dir_.path() + QStringLiteral("/program");
        ASSERT_TRUE(QDir().mkpath(program_));
        // The real XDG values are kept so that TearDown can put them back. Until then, the user
        // folders are looked up inside the temporary tree.
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        savedData_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/data")));
        // The code under test now looks at the fresh folder, which is still writable at this
        // point.
        ffw::SetProgramFolder(program_);
    }
    void TearDown() override
    {
        // The owner's write bit is given back first, so the temporary folder and everything in it
        // can be removed when dir_ goes. Two of the tests take that bit away.
        QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An empty name is set back, so later tests do not see this fixture's folder.
        ffw::SetProgramFolder(QString());
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        qputenv("XDG_DATA_HOME", savedData_);
    }

    QTemporaryDir dir_;
    QString program_;
    QByteArray savedConfig_, savedData_;
};

TEST_F(ProgramFolderTest, WritableProgramFolderKeepsEverythingBesideTheProgram)
{
    EXPECT_TRUE(ffw::ProgramFolderWritable());
    // Both folders end in a slash, so a caller can append a file name directly.
    EXPECT_EQ(ffw::SettingsFolder(), program_ + QLatin1Char('/'));
    EXPECT_EQ(ffw::UserDataFolder(), program_ + QLatin1Char('/'));
    // Nothing is made under XDG_CONFIG_HOME while the program folder is writable.
    EXPECT_FALSE(QDir(dir_.path() + QStringLiteral("/config")).exists());
}

TEST_F(ProgramFolderTest, ReadOnlyProgramFolderUsesTheUsersOwnFolders)
{
    // Without the owner's write bit the folder counts as a system install,
    // also when the tests run as root.
    ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther));
    EXPECT_FALSE(ffw::ProgramFolderWritable());
    const QString settings = ffw::SettingsFolder();
    const QString data = ffw::UserDataFolder();
    EXPECT_EQ(settings, dir_.path() + QStringLiteral("/config/flvframewell-pro/"));
    EXPECT_EQ(data, dir_.path() + QStringLiteral("/data/flvframewell-pro/"));
    // The user folders are created, not just named.
    EXPECT_TRUE(QDir(settings).exists());
    EXPECT_TRUE(QDir(data).exists());
}

TEST_F(ProgramFolderTest, RelativeXdgVariablesFallBackToTheHomeFolder)
{
    ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir_.path() + QStringLiteral("/home")));
    // The relative XDG_CONFIG_HOME is ignored and the result is built from HOME plus .config, as
    // the XDG rule for relative values says.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    const QString settings = ffw::SettingsFolder();
    // HOME is put back right after the one call, before the check runs.
    qputenv("HOME", savedHome);
    EXPECT_EQ(settings, dir_.path() + QStringLiteral("/home/.config/flvframewell-pro/"));
}

TEST_F(ProgramFolderTest, MissingProgramFolderIsNotWritable)
{
    // This names a folder that was never made.
    ffw::SetProgramFolder(dir_.path() + QStringLiteral("/gone"));
    EXPECT_FALSE(ffw::ProgramFolderWritable());
}

} // namespace
