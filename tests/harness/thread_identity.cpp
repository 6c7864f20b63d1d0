// Whether the threads of a process keep their own identity while Wine signals
// them: workers compare the thread id read through their own TEB with the one
// they were created with, while the main thread suspends, inspects and resumes
// each of them (every suspension makes Wine signal the worker). An emulator
// that shares one table of thread-local segments between threads fails this:
// a worker reads another thread's id, or the process crashes or hangs, and
// the service process, with its four threads, would fail the same way now
// and then. Closing line: "N passed, 0 failed" only when no read was wrong.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const int WORKERS = 3;
volatile LONG StopWorkers;
volatile LONG WrongReads[WORKERS];
DWORD WorkerIds[WORKERS];

DWORD WINAPI Worker(LPVOID argument)
{
    int index = (int)(INT_PTR)argument;
    while (!StopWorkers) {
        if (GetCurrentThreadId() != WorkerIds[index])
            InterlockedIncrement(&WrongReads[index]);
        Sleep(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    HANDLE workers[WORKERS];
    for (int i = 0; i < WORKERS; ++i) {
        workers[i] = CreateThread(NULL, 0, Worker, (LPVOID)(INT_PTR)i, CREATE_SUSPENDED, &WorkerIds[i]);
        if (workers[i] == NULL) {
            printf("CreateThread failed: %lu\n0 passed, 1 failed\n", GetLastError());
            return 1;
        }
    }
    for (int i = 0; i < WORKERS; ++i)
        ResumeThread(workers[i]);
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < WORKERS; ++i) {
            if (SuspendThread(workers[i]) == (DWORD)-1) {
                printf("SuspendThread failed: %lu\n0 passed, 1 failed\n", GetLastError());
                return 1;
            }
            CONTEXT context;
            ZeroMemory(&context, sizeof context);
            context.ContextFlags = CONTEXT_FULL;
            GetThreadContext(workers[i], &context);
            ResumeThread(workers[i]);
        }
    }
    StopWorkers = 1;
    if (WaitForMultipleObjects(WORKERS, workers, TRUE, 60000) != WAIT_OBJECT_0) {
        printf("the workers did not end\n0 passed, 1 failed\n");
        return 1;
    }
    long wrong = 0;
    for (int i = 0; i < WORKERS; ++i)
        wrong += WrongReads[i];
    printf("%d rounds of %d workers suspended and resumed: %ld reads of another thread's id\n",
           rounds, WORKERS, wrong);
    if (wrong != 0) {
        printf("threads: 0 passed, 1 failed\n");
        return 1;
    }
    printf("threads: 1 passed, 0 failed\n");
    return 0;
}
