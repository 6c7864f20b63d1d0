// Declarations of the QORAPP client library as zellib uses it: the status
// record, the context, attach, snapshot and switch operations and their
// records. The directory operations are in qorapp_directory.h.
//
// Every argument is one 32-bit slot on 32-bit Windows, where the operations
// use __stdcall. On 64-bit hosts the records keep their field order with
// natural alignment, address fields pointer-sized.
#pragma once
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QOR_API __stdcall
#define QOR_32BIT_LAYOUT 1
#else
#define QOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Status record filled by every operation but qorSetContextType. Only the
// SQLCODE is read: negative means failed, zero and positive succeeded.
typedef struct Sqlca {
    unsigned char head[12];
    int32_t sqlcode;
    unsigned char tail[120];
} Sqlca;

// The object of a snapshot: one entry (type and name). Heap-allocated per call.
typedef struct MonitorRequest {
    uint32_t objectCount;
    int32_t agentId;
    int32_t objectType;
    char objectName[36];
} MonitorRequest;

typedef struct SnapshotSizeRequest {
    MonitorRequest* request;
    int32_t* sizeResult;        // the library writes the size the snapshot needs
    uint32_t version;
    int32_t nodeNumber;
} SnapshotSizeRequest;

typedef struct SnapshotRequest {
    MonitorRequest* request;
    void* outputArea;           // 240 bytes the library may fill
    void* buffer;               // the caller's snapshot buffer
    uint32_t version;
    int32_t bufferSize;
    uint32_t storeResult;
    int32_t nodeNumber;
} SnapshotRequest;

// One recording group of the switch array: the state wanted, then the
// library's reply, which the bridge neither sets nor reads.
typedef struct RecordingGroup {
    int32_t inputState;
    unsigned char reply[12];
} RecordingGroup;

enum { QOR_RECORDING_GROUPS = 6 };

typedef struct SwitchRequest {
    RecordingGroup* groupStates;  // array of QOR_RECORDING_GROUPS entries
    void* outputBuffer;
    uint32_t outputBufferSize;
    uint32_t returnData;
    uint32_t version;
    int32_t nodeNumber;
    uint32_t* outputFormat;
} SwitchRequest;

int32_t QOR_API qorGetErrorMessage(char* buffer, int32_t size, int32_t lineWidth,
                                  const char* messageFile, Sqlca* ca);

int32_t QOR_API qorSetContextType(int32_t type);
int32_t QOR_API qorBeginContext(void** context, int32_t options, void* reserved, Sqlca* ca);
int32_t QOR_API qorEndContext(void** context, int32_t options, void* reserved, Sqlca* ca);
int32_t QOR_API qorGetCurrentContext(void** context, void* reserved, Sqlca* ca);
int32_t QOR_API qorAttachToContext(void* context, void* reserved, Sqlca* ca);
int32_t QOR_API qorDetachFromContext(void* context, void* reserved, Sqlca* ca);

int32_t QOR_API qorAttach(const char* nodeName, const char* userName, const char* password,
                         Sqlca* ca);

int32_t QOR_API qorGetSnapshotSize(int32_t version, SnapshotSizeRequest* request, Sqlca* ca);
int32_t QOR_API qorGetSnapshot(int32_t version, SnapshotRequest* request, Sqlca* ca);

int32_t QOR_API qorMonitorSwitches(int32_t version, SwitchRequest* request, Sqlca* ca);

#ifdef __cplusplus
}
#endif

#include "qorapp_directory.h"

#ifdef QOR_32BIT_LAYOUT
// The library reads these records at fixed 32-bit offsets.
static_assert(sizeof(Sqlca) == 136 && offsetof(Sqlca, sqlcode) == 12, "SQLCA layout");
static_assert(sizeof(MonitorRequest) == 48 && offsetof(MonitorRequest, objectType) == 8 &&
              offsetof(MonitorRequest, objectName) == 12, "MonitorRequest layout");
static_assert(sizeof(SnapshotSizeRequest) == 16 && offsetof(SnapshotSizeRequest, sizeResult) == 4 &&
              offsetof(SnapshotSizeRequest, version) == 8 &&
              offsetof(SnapshotSizeRequest, nodeNumber) == 12, "SnapshotSizeRequest layout");
static_assert(sizeof(SnapshotRequest) == 28 && offsetof(SnapshotRequest, outputArea) == 4 &&
              offsetof(SnapshotRequest, buffer) == 8 && offsetof(SnapshotRequest, version) == 12 &&
              offsetof(SnapshotRequest, bufferSize) == 16 &&
              offsetof(SnapshotRequest, storeResult) == 20 &&
              offsetof(SnapshotRequest, nodeNumber) == 24, "SnapshotRequest layout");
static_assert(sizeof(RecordingGroup) * QOR_RECORDING_GROUPS == 96, "switch array layout");
static_assert(sizeof(SwitchRequest) == 28 && offsetof(SwitchRequest, outputBuffer) == 4 &&
              offsetof(SwitchRequest, outputBufferSize) == 8 &&
              offsetof(SwitchRequest, returnData) == 12 && offsetof(SwitchRequest, version) == 16 &&
              offsetof(SwitchRequest, nodeNumber) == 20 &&
              offsetof(SwitchRequest, outputFormat) == 24, "SwitchRequest layout");
#elif defined(_WIN64) || defined(__LP64__)
// A 64-bit library reads the same fields in the same order, naturally
// aligned, with 8-byte addresses.
static_assert(sizeof(Sqlca) == 136 && offsetof(Sqlca, sqlcode) == 12, "SQLCA layout");
static_assert(sizeof(MonitorRequest) == 48 && offsetof(MonitorRequest, objectType) == 8 &&
              offsetof(MonitorRequest, objectName) == 12, "MonitorRequest layout");
static_assert(sizeof(SnapshotSizeRequest) == 24 && offsetof(SnapshotSizeRequest, sizeResult) == 8 &&
              offsetof(SnapshotSizeRequest, version) == 16 &&
              offsetof(SnapshotSizeRequest, nodeNumber) == 20, "SnapshotSizeRequest layout");
static_assert(sizeof(SnapshotRequest) == 40 && offsetof(SnapshotRequest, outputArea) == 8 &&
              offsetof(SnapshotRequest, buffer) == 16 && offsetof(SnapshotRequest, version) == 24 &&
              offsetof(SnapshotRequest, bufferSize) == 28 &&
              offsetof(SnapshotRequest, storeResult) == 32 &&
              offsetof(SnapshotRequest, nodeNumber) == 36, "SnapshotRequest layout");
static_assert(sizeof(RecordingGroup) * QOR_RECORDING_GROUPS == 96, "switch array layout");
static_assert(sizeof(SwitchRequest) == 40 && offsetof(SwitchRequest, outputBuffer) == 8 &&
              offsetof(SwitchRequest, outputBufferSize) == 16 &&
              offsetof(SwitchRequest, returnData) == 20 && offsetof(SwitchRequest, version) == 24 &&
              offsetof(SwitchRequest, nodeNumber) == 28 &&
              offsetof(SwitchRequest, outputFormat) == 32, "SwitchRequest layout");
#endif
