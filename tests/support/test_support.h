// Shared helpers of the tests.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>
#include <QTemporaryDir>

namespace ffw::test {

// Folder of the media fixtures made by tests/fixtures/make_fixtures.sh.
QString FixturesDir();
// Full path of one fixture; the test fails when it is missing.
QString Fixture(const QString &name);
// The program folder the build produced.
QString BuiltProgramFolder();
// Lets the event loop run until `done` or the time is up; whether it is done.
bool WaitFor(const std::function<bool()> &done, int ms = 10000);

// A window's own widget, found by its object name; the test fails (with the
// name) when there is none of that type.
template <class T> T *Child(const QObject &window, const char *name)
{
    T *child = window.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        throw std::runtime_error(std::string("no widget named ") + name);
    return child;
}

} // namespace ffw::test
