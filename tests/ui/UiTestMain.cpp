// The widget tests' main: one QApplication (offscreen) that lives exactly as long as the tests,
// so that Qt's own objects are gone before the process's static objects are destroyed.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The pixel tests need no screen; listing the tests must work without one too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
