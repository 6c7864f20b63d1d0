// Monitor switches: the recording groups turned on or off.
#include <jni.h>
#include <string.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

namespace {

const int32_t kSwitchCallVersion = 7010000;
const uint32_t kMonitorDataVersion = 6;
const int32_t kNodeNumber = -1;

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_setSwitchNative(JNIEnv* env, jobject, jintArray states,
                                                       jobject errorVector) {
    ProgressMark progress;
    // Entries that a shorter array leaves carry state 0, and the replies start
    // zeroed, so the library never sees stack garbage.
    RecordingGroup groups[QOR_RECORDING_GROUPS];
    memset(groups, 0, sizeof groups);
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;   // the JVM's error is thrown at the call
    {
        LocalRef statesRef(env, states);
        if (states == nullptr) {
            ReportRefusal(kLabelSwitchesParameters, kMessageNullArgument, &errors);
            return -1;
        }
        jsize count = env->GetArrayLength(states);
        IntElements elements(env, states);
        if (elements.get() == nullptr) {
            if (CopyErrorPending(env)) return -1;   // the JVM's error is thrown at the call
            statesRef.Reset();
            ReportRefusal(kLabelSwitchesParameters, kMessageNotCopied, &errors);
            return -1;
        }
        // More states than groups would run past the array: refused whole
        // rather than cut, so that no group is set from a misaligned array.
        if (count > QOR_RECORDING_GROUPS) {
            elements.Reset();
            statesRef.Reset();
            ReportRefusal(kLabelSwitchesParameters, kMessageTooManySwitches, &errors);
            return -1;
        }
        for (jsize i = 0; i < count; ++i) groups[i].inputState = elements.get()[i];
    }   // elements released (mode 0), then the array's reference deleted

    uint32_t outputFormat;   // the library may write it; never read
    SwitchRequest request;
    request.groupStates = groups;
    request.outputBuffer = nullptr;
    request.outputBufferSize = 0;
    request.returnData = 0;
    request.version = kMonitorDataVersion;
    request.nodeNumber = kNodeNumber;
    request.outputFormat = &outputFormat;

    Sqlca ca = {};
    int32_t returned = qorMonitorSwitches(kSwitchCallVersion, &request, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelSwitches, &ca, kLineWidth, &errors);
    return (ca.sqlcode < 0 || returned < 0) ? -1 : 0;
}
