// Appends entries to its own log (logwriter.log beside it) with ZelService's
// log routines, for the test of several processes writing one log at once:
//   logwriter <count> <tag>
// waits until the event "ZelLogWriterGo" is set, so that all writers start
// together, then writes <count> entries "Service wrapper: <tag> <i> of <count>.".
#include "frame.h"
#include "logfile.h"

#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    OpenLog(argv[0]);
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, "ZelLogWriterGo");
    if (go == NULL || WaitForSingleObject(go, 30000) != WAIT_OBJECT_0)
        return 1;
    int count = atoi(argv[1]);
    for (int i = 0; i < count; ++i)
        WriteLog("Service wrapper: %s %d of %d.\n", argv[2], i, count);
    return 0;
}
