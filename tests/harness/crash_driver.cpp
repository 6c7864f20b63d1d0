// A test driver that passes some tests and then does not reach GoogleTest's
// closing summary, in the way its argument says; the harness test runs it
// through the ctest wrapper and expects the wrapper to fail it.
//   crash-thread  a page fault on a thread of the test's own (GoogleTest
//                 catches faults only on its own thread)
//   crash-main    a page fault in the test body
//   exit0         the process ends with exit code 0 in the middle of a test
//   pass          every test passes (the wrapper must let it through)
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

namespace {

const char* Mode = "pass";

void Fault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

DWORD WINAPI FaultingThread(LPVOID)
{
    Fault();
    return 0;
}

TEST(Harness, PassesFirst) { EXPECT_EQ(2, 1 + 1); }
TEST(Harness, PassesSecond) { EXPECT_STREQ("a", "a"); }

TEST(Harness, Last)
{
    if (strcmp(Mode, "crash-thread") == 0) {
        HANDLE thread = CreateThread(NULL, 0, FaultingThread, NULL, 0, NULL);
        WaitForSingleObject(thread, INFINITE);
    } else if (strcmp(Mode, "crash-main") == 0) {
        Fault();
    } else if (strcmp(Mode, "exit0") == 0) {
        fflush(stdout);
        ExitProcess(0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        Mode = argv[1];
    return RUN_ALL_TESTS();
}
