// The main of every test executable: isolates the environment, creates the application object
// (a widget application for interface tests) and runs GoogleTest.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#ifdef TW_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    testsupport::isolateEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    testsupport::removeSharedDirs();
    if (qEnvironmentVariableIsEmpty("TW_KEEP_TEST_ROOT"))
        QDir(testsupport::testRoot()).removeRecursively();
    return rc;
}
