// Every test program gets a QApplication, so logic tests and window tests
// run in the same way (offscreen, see the ctest environment).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // ctest hands the discovered tests only the first variable of their
    // environment list, so the sound driver is set here as well: no test
    // plays on a real sound card.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    // Batches take a lock against sleep from the login service: in tests it
    // goes to a bus that does not exist (or a test's private bus), never to
    // the machine's own.
    if (qEnvironmentVariableIsEmpty("FFW_LOGIN1_BUS_ADDRESS"))
        qputenv("FFW_LOGIN1_BUS_ADDRESS", "unix:path=/nonexistent/ffw-test-login1-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
