// Shared helpers of the tests.
#pragma once

#include <QString>
#include <functional>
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

} // namespace ffw::test
