// Scripting and read-back interface of the QORAPP test double.
//
// Script: each operation (by its name, e.g. "qorAttach") answers from a queue
// of scripted answers, first in first out; with the queue empty it answers
// SQLCODE 0, return value 0, and writes nothing. An answer's SQLCODE goes into
// the caller's SQLCA, and its message is what the next qorGetErrorMessage
// writes (a null message: it writes nothing).
//
// Read back: every call, qorGetErrorMessage included, is recorded in order,
// with its integer arguments (addresses as integers) and named byte blobs: the
// strings and the raw bytes of the records it received. The blob names of each
// operation are listed where the operation is defined.
#pragma once
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QOR_DOUBLE_EXPORT __declspec(dllexport)
#else
#define QOR_DOUBLE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Forgets all scripted answers and recorded calls.
QOR_DOUBLE_EXPORT void QorReset(void);

// Queues one answer for the next unanswered call of op.
QOR_DOUBLE_EXPORT void QorScript(const char* op, int32_t sqlcode, int32_t returnValue,
                                 const char* message);
// Add written data to the answer queued last for op (queueing a plain success
// first when none is queued): a value (a context handle, a size, a count) and
// raw bytes (snapshot data, directory entries). What each operation writes
// from them is listed where it is defined.
QOR_DOUBLE_EXPORT void QorScriptValue(const char* op, int64_t value);
QOR_DOUBLE_EXPORT void QorScriptData(const char* op, const void* data, size_t size);

// Mark the answer queued last for op (queueing a plain success first when
// none is queued). NoEntry: a get-next call stores no entry address, as a
// library answering a warning for a directory that shrank since its open.
// FullMessage: the message that the next qorGetErrorMessage writes for this
// answer fills the buffer to its last byte when it is long enough, without a
// zero.
QOR_DOUBLE_EXPORT void QorScriptNoEntry(const char* op);
QOR_DOUBLE_EXPORT void QorScriptFullMessage(const char* op);

// Per-thread contexts: while on, a qorGetCurrentContext that succeeds writes
// the calling thread's own context (a value no other running thread gets),
// and QorForeignContexts counts the qorAttachToContext and
// qorDetachFromContext calls that received a context other than their
// thread's own. QorReset turns it off and clears the count.
QOR_DOUBLE_EXPORT void QorThreadContexts(int on);
QOR_DOUBLE_EXPORT int QorForeignContexts(void);

QOR_DOUBLE_EXPORT int QorCallCount(void);
QOR_DOUBLE_EXPORT const char* QorCallOp(int call);          // null when out of range
QOR_DOUBLE_EXPORT int QorCallArgCount(int call);
QOR_DOUBLE_EXPORT int64_t QorCallArg(int call, int index);
// The blob's bytes and size; null when the call recorded no blob of that name.
QOR_DOUBLE_EXPORT const void* QorCallBlob(int call, const char* name, size_t* size);

// Quiet mode, for benchmarks and load runs (see quiet.cpp): nothing recorded,
// no queue read; each operation answers at once with its sticky answer.
QOR_DOUBLE_EXPORT void QorQuiet(int on);
QOR_DOUBLE_EXPORT void QorStick(int profile, const char* op, int32_t sqlcode, int32_t returnValue,
                                const char* message);
QOR_DOUBLE_EXPORT void QorStickValue(int profile, const char* op, int64_t value);
QOR_DOUBLE_EXPORT void QorStickData(int profile, const char* op, const void* data, size_t size);
QOR_DOUBLE_EXPORT void QorUseProfile(int profile);

// Stall: every later call of op never returns (a client library whose remote
// instance went away), in quiet mode too; QorStalledCalls counts the calls
// that are stuck so. One op at a time; a null op stalls nothing more.
QOR_DOUBLE_EXPORT void QorStall(const char* op);
QOR_DOUBLE_EXPORT int QorStalledCalls(void);

#ifdef __cplusplus
}
#endif
