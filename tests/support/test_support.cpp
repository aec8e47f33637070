/*
 * Locates the media fixtures and the program folder the build produced, and polls a condition
 * while letting the Qt event loop run, so queued signals and timers still fire while a test waits.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ffw::test {

QString FixturesDir()
{
    const QByteArray env = qgetenv("FFW_FIXTURES_DIR");
    // The environment variable wins over the path compiled in, so a run can point at fixtures
    // elsewhere without a rebuild.
    return env.isEmpty() ? QStringLiteral(FFW_FIXTURES_DIR) : QString::fromLocal8Bit(env);
}

QString Fixture(const QString &name)
{
    const QString path = QDir(FixturesDir()).filePath(name);
    EXPECT_TRUE(QFileInfo::exists(path)) << "missing fixture " << path.toStdString();
    return path;
}

QString BuiltProgramFolder() { return QStringLiteral(FFW_PROGRAM_DIR "/"); }

bool WaitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace ffw::test
