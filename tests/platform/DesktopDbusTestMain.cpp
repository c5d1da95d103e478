// The D-Bus tests' main: one QCoreApplication, whose event loop delivers the buses' messages,
// living exactly as long as the tests.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
