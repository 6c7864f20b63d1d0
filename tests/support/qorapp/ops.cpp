// The double's context, attach, snapshot and switch operations.
#include <string.h>

#include <thread>

#include "double_core.h"

using namespace qordouble;

namespace {

void WriteContext(const Answer& answer, void** context) {
    if (answer.hasValue && context != nullptr)
        *context = reinterpret_cast<void*>(static_cast<intptr_t>(answer.value));
}

// The calling thread's own context: the address of a variable of its own.
thread_local char ownContext;

void JudgeContext(void* context) {
    if (threadContexts && context != &ownContext) ++foreignContexts;
}

}  // namespace

extern "C" {

QOR_DOUBLE_EXPORT void QorThreadContexts(int on) { threadContexts = on != 0; }

QOR_DOUBLE_EXPORT int QorForeignContexts(void) { return foreignContexts.load(); }

// Args: type.
QOR_DOUBLE_EXPORT int32_t QOR_API qorSetContextType(int32_t type) {
    CallRecord("qorSetContextType").Arg(type).Commit();
    return Respond("qorSetContextType", nullptr).returnValue;
}

// Begin and end: args address of the context variable, options, reserved,
// and the variable's value on entry. Value: written into the variable.
QOR_DOUBLE_EXPORT int32_t QOR_API qorBeginContext(void** context, int32_t options, void* reserved,
                                                  Sqlca* ca) {
    CallRecord("qorBeginContext").Address(context).Arg(options).Address(reserved)
        .Address(context ? *context : nullptr).Commit();
    const Answer& answer = Respond("qorBeginContext", ca);
    WriteContext(answer, context);
    return answer.returnValue;
}

QOR_DOUBLE_EXPORT int32_t QOR_API qorEndContext(void** context, int32_t options, void* reserved,
                                                Sqlca* ca) {
    CallRecord("qorEndContext").Address(context).Arg(options).Address(reserved)
        .Address(context ? *context : nullptr).Commit();
    const Answer& answer = Respond("qorEndContext", ca);
    WriteContext(answer, context);
    return answer.returnValue;
}

// Args: address of the context variable, reserved. Value: written into it
// (with per-thread contexts on, the thread's own instead, when it succeeds).
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetCurrentContext(void** context, void* reserved, Sqlca* ca) {
    CallRecord("qorGetCurrentContext").Address(context).Address(reserved).Commit();
    const Answer& answer = Respond("qorGetCurrentContext", ca);
    if (threadContexts && answer.sqlcode >= 0 && context != nullptr) {
        *context = &ownContext;
        // A library's call takes a while: another thread may run meanwhile.
        std::this_thread::yield();
    } else {
        WriteContext(answer, context);
    }
    return answer.returnValue;
}

// Args: the context value, reserved.
QOR_DOUBLE_EXPORT int32_t QOR_API qorAttachToContext(void* context, void* reserved, Sqlca* ca) {
    CallRecord("qorAttachToContext").Address(context).Address(reserved).Commit();
    JudgeContext(context);
    return Respond("qorAttachToContext", ca).returnValue;
}

QOR_DOUBLE_EXPORT int32_t QOR_API qorDetachFromContext(void* context, void* reserved, Sqlca* ca) {
    CallRecord("qorDetachFromContext").Address(context).Address(reserved).Commit();
    JudgeContext(context);
    return Respond("qorDetachFromContext", ca).returnValue;
}

// Args: the password's address. Blobs: "nodeName", "userName", "password".
QOR_DOUBLE_EXPORT int32_t QOR_API qorAttach(const char* nodeName, const char* userName,
                                            const char* password, Sqlca* ca) {
    CallRecord("qorAttach").Address(password).String("nodeName", nodeName).String("userName", userName)
        .String("password", password).Commit();
    return Respond("qorAttach", ca).returnValue;
}

// Args: version. Blobs: "request" (the SnapshotSizeRequest's raw bytes),
// "monitorRequest" (the 48 bytes it points at), "sizeResult" (the 4 bytes of
// the size result on entry). Value: written into the size result.
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetSnapshotSize(int32_t version, SnapshotSizeRequest* request,
                                                     Sqlca* ca) {
    CallRecord record("qorGetSnapshotSize");
    record.Arg(version).Blob("request", request, sizeof *request);
    if (request != nullptr) {
        record.Blob("monitorRequest", request->request, sizeof(MonitorRequest));
        record.Blob("sizeResult", request->sizeResult, sizeof(int32_t));
    }
    record.Commit();
    const Answer& answer = Respond("qorGetSnapshotSize", ca);
    if (answer.hasValue && request != nullptr && request->sizeResult != nullptr)
        *request->sizeResult = static_cast<int32_t>(answer.value);
    return answer.returnValue;
}

// Args: version. Blobs: "request" (the SnapshotRequest's raw bytes),
// "monitorRequest". Data: written into the buffer, at most its size.
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetSnapshot(int32_t version, SnapshotRequest* request,
                                                 Sqlca* ca) {
    CallRecord record("qorGetSnapshot");
    record.Arg(version).Blob("request", request, sizeof *request);
    if (request != nullptr) record.Blob("monitorRequest", request->request, sizeof(MonitorRequest));
    record.Commit();
    const Answer& answer = Respond("qorGetSnapshot", ca);
    if (request != nullptr && request->buffer != nullptr && request->bufferSize > 0) {
        size_t n = answer.data.size();
        if (n > static_cast<size_t>(request->bufferSize)) n = request->bufferSize;
        memcpy(request->buffer, answer.data.data(), n);
    }
    return answer.returnValue;
}

// Args: version. Blobs: "request" (the SwitchRequest's raw bytes),
// "switches" (the 96 bytes of the switch array).
QOR_DOUBLE_EXPORT int32_t QOR_API qorMonitorSwitches(int32_t version, SwitchRequest* request,
                                                     Sqlca* ca) {
    CallRecord record("qorMonitorSwitches");
    record.Arg(version).Blob("request", request, sizeof *request);
    if (request != nullptr)
        record.Blob("switches", request->groupStates, sizeof(RecordingGroup) * QOR_RECORDING_GROUPS);
    record.Commit();
    return Respond("qorMonitorSwitches", ca).returnValue;
}

}  // extern "C"
