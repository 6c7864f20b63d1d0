// What the Status key's writes add to a launch and to a stop of the monitor,
// beside the launch's own 2-second pause measured in the same run: the
// service's own routines, on a key of a service name of the benchmark's own,
// as often as asked (argument 1, default 20).
#include "history.h"
#include "measure.h"
#include "platform.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <stdio.h>
#include <stdlib.h>

using namespace svcbench;

namespace {

const char BENCH_SERVICE[] = "ZelStatusBench";
const char BENCH_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZelStatusBench";
const DWORD LAUNCH_PAUSE_MS = 2000;

}  // namespace

int main(int argc, char** argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : 20;
    if (reps < 1)
        reps = 1;
    CopyText(ServiceName, sizeof ServiceName, BENCH_SERVICE);
    DeleteTree(HKEY_LOCAL_MACHINE, BENCH_KEY);
    InitHistory();
    HistoryServiceStarted();
    Series launch, stop, pause;
    for (int i = 0; i < reps; ++i) {
        double t0 = NowMs();
        HistoryLaunched(4000 + i);
        HistoryState(SERVICE_RUNNING);
        double t1 = NowMs();
        HistoryState(SERVICE_STOP_PENDING);
        HistoryEnded(END_STOPPED, 0);
        HistoryState(SERVICE_STOPPED);
        double t2 = NowMs();
        launch.Add(t1 - t0);
        stop.Add(t2 - t1);
    }
    // The pause that every launch makes, as the service makes it.
    for (int i = 0; i < 3; ++i) {
        double t0 = NowMs();
        Win.Sleep(LAUNCH_PAUSE_MS);
        pause.Add(NowMs() - t0);
    }
    bool written = ReadValue(HKEY_LOCAL_MACHINE, std::string(BENCH_KEY) + "\\Status", "TotalLaunches").found;
    DeleteTree(HKEY_LOCAL_MACHINE, BENCH_KEY);
    if (!written) {
        printf("the Status key was not written\n");
        return 1;
    }
    printf("  The Status key's writes (%d launches and stops):\n", reps);
    printf("    per launch   mean %7.3f ms   min %7.3f   max %7.3f\n", launch.Mean(), launch.Min(), launch.Max());
    printf("    per stop     mean %7.3f ms   min %7.3f   max %7.3f\n", stop.Mean(), stop.Min(), stop.Max());
    printf("    the launch's pause, measured: %.1f ms\n", pause.Mean());
    printf("    ratio to the launch's pause: launch %.5f, stop %.5f  (target: < 0.01)\n", launch.Mean() / pause.Mean(),
           stop.Mean() / pause.Mean());
    return 0;
}
