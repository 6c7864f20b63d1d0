// Every native of zellib.dll over its main paths, first as they run, then
// once for each JNI call that can fail, with that call failed as a virtual
// machine short of memory or with a broken class path fails it. Whatever
// fails, the native must not crash, must make no call that JNI forbids while
// an exception is pending, must give back what it took, must leave the
// exception pending and return its failure result; after a failed lookup or
// argument it must not call the client library, and a directory scan or
// context it has begun giving back is still given back.
//
// The heap: zellib's own malloc and free are counted (its import table is
// pointed at counters), so every path shows the snapshot request record
// given back, and an allocation can be made to fail.
//
// Progress: zellib is loaded with a progress record handed over as the
// service hands it, so every path, every failed one too, shows the native's
// start and return recorded and its slot given back.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakejni.h"
#include "progress.h"
#include "qorapp.h"
#include "qordouble.h"
#include "zellib_under_test.h"

namespace {

// ---- zellib's heap, watched through its import table ----

std::set<void*> outstanding;       // allocated by zellib, not yet freed
size_t failAllocationOfSize = 0;   // the next allocation of this size fails
// Null until WatchZellibHeap stores the address that PatchImport took out of zellib's import
// table. CountingMalloc calls through it, so the block still comes from the heap that zellib was
// linked to.
void* (__cdecl* realMalloc)(size_t) = nullptr;
void(__cdecl* realFree)(void*) = nullptr;

void* __cdecl CountingMalloc(size_t size) {
    // The test for zero keeps a plain malloc(0) from matching the disarmed value, which is also 0.
    if (size != 0 && size == failAllocationOfSize) {
        // Disarmed before the null is returned, so a single allocation fails and a later one of
        // the same size in the same run succeeds.
        failAllocationOfSize = 0;
        return nullptr;
    }
    void* p = realMalloc(size);
    // A failed allocation is not noted, since zellib has nothing to free for it and RunPath would
    // report it as a leak.
    if (p != nullptr) outstanding.insert(p);
    return p;
}

void __cdecl CountingFree(void* p) {
    // Erasing an address that is not in the set does nothing, so free(NULL) and blocks taken
    // before the counters were in place pass through unharmed. The entry goes first, because once
    // freed the same address may be handed out again.
    outstanding.erase(p);
    realFree(p);
}

// Points the import of function from dll in module at replacement; the old
// target is returned (null when the module does not import it).
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    // A module handle is the address the image is loaded at, and the offsets in its headers and
    // import table are relative to it, so each one below is added to base.
    BYTE* base = reinterpret_cast<BYTE*>(module);
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The import table carries no count here; a descriptor whose Name is 0 ends it.
    for (IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        // DLL names are compared without regard to case, because an import table may spell
        // msvcrt.dll in any mixture of capitals.
        if (lstrcmpiA(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
        // The two arrays run in parallel: this one still holds the names after loading, while the
        // loader has overwritten the other with addresses. The entry found by name at some index
        // therefore tells which slot to change, and both pointers must advance together.
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name, and its value is not an offset, so following it as
            // one would read a wrong address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD old;
            // The slots may lie in read-only memory once the module is loaded, so the page is made
            // writable for the one store and then given its old protection back.
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            // Read before the slot is overwritten; it is the only way back to the real function.
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            return previous;
        }
    }
    return nullptr;
}

// ---- the progress record, made before zellib is loaded ----

ProgressRecord* progress = nullptr;

// A section of the record's size, named in the variable that zellib reads
// when it is loaded; null when it cannot be made.
ProgressRecord* HandOverProgressRecord() {
    // With INVALID_HANDLE_VALUE the section is backed by the paging file and starts as zeros, so
    // starts, returns and every slot begin at 0 and only magic and slots need setting. On success
    // neither the handle nor the view is closed: zellib is given the handle's number, and the
    // tests go on reading the view.
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(ProgressRecord), NULL);
    if (section == NULL) return nullptr;
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord));
    if (view == nullptr) return nullptr;
    ProgressRecord* record = static_cast<ProgressRecord*>(view);
    // Both fields must be in place before zellib loads, because it leaves a section alone when
    // either differs, as the Progress test below shows.
    record->magic = kProgressMagic;
    record->slots = kProgressSlots;
    char value[32];
    // The handle travels as decimal text: a handle of 0x1A4 becomes "420". The cast to unsigned
    // long long makes the format fit both 32-bit and 64-bit pointers.
    snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(section)));
    SetEnvironmentVariableA(kProgressVariable, value);
    return record;
}

// True when zellib's malloc and free now go through the counters.
bool WatchZellibHeap() {
    // The patching must be done once only. A second pass would find the counters in the import
    // table and store CountingMalloc as realMalloc, which would then call itself without end.
    static bool watched = false;
    if (watched) return true;
    // This has to come before the next line: the variable is read when zellib loads, so a record
    // made later would never be seen.
    progress = HandOverProgressRecord();
    Native(NATIVE("createContextNative", 16));   // loads zellib
    HMODULE zellib = GetModuleHandleA("zellib.dll");
    if (zellib == nullptr) return false;
    realMalloc = reinterpret_cast<void* (__cdecl*)(size_t)>(
        PatchImport(zellib, "msvcrt.dll", "malloc", reinterpret_cast<void*>(CountingMalloc)));
    realFree = reinterpret_cast<void(__cdecl*)(void*)>(
        PatchImport(zellib, "msvcrt.dll", "free", reinterpret_cast<void*>(CountingFree)));
    // Both are needed. With malloc counted and free not, every block would stay in outstanding and
    // look like a leak.
    watched = realMalloc != nullptr && realFree != nullptr;
    return watched;
}

// ---- the natives and their paths ----

typedef jint(JNICALL* ContextNative)(JNIEnv*, jobject, jint, jobject);
typedef jint(JNICALL* AttachNative)(JNIEnv*, jobject, jstring, jstring, jstring, jobject);
typedef jint(JNICALL* SizeNative)(JNIEnv*, jobject, jint, jstring, jobject);
typedef jint(JNICALL* SnapshotNative)(JNIEnv*, jobject, jint, jstring, jbyteArray, jobject);
typedef jint(JNICALL* SwitchNative)(JNIEnv*, jobject, jintArray, jobject);
typedef jint(JNICALL* CatalogNative)(JNIEnv*, jobject, jstring, jstring, jstring, jstring, jstring, jstring);
typedef jint(JNICALL* UncatalogNative)(JNIEnv*, jobject, jstring, jstring, jstring, jstring);
typedef void(JNICALL* ListNative)(JNIEnv*, jobject, jobject);

template <typename F>
F Get(const char* name) {
    // The cast is unchecked, so F must match the native's real parameters: under JNICALL on
    // Windows the callee clears the stack, and a wrong count would unbalance it. The number passed
    // to NATIVE goes with this; it is four for each parameter, so the four of ContextNative give
    // 16 and the eight of CatalogNative give 32.
    return reinterpret_cast<F>(Native(name));
}

// One call of a native; vector is its error vector or result list (unused by
// the catalog natives). Void natives give 0.
typedef jint (*Call)(fakejni::Env& env, jobject vector);

jint CreateContext(fakejni::Env& env, jobject v) {
    return Get<ContextNative>(NATIVE("createContextNative", 16))(env.env(), env.receiver(), 0, v);
}
jint AttachContext(fakejni::Env& env, jobject v) {
    return Get<ContextNative>(NATIVE("attachToContextNative", 16))(env.env(), env.receiver(), 0, v);
}
jint DetachContext(fakejni::Env& env, jobject v) {
    return Get<ContextNative>(NATIVE("detachFromContextNative", 16))(env.env(), env.receiver(), 0, v);
}
jint DeleteContext(fakejni::Env& env, jobject v) {
    return Get<ContextNative>(NATIVE("deleteContextNative", 16))(env.env(), env.receiver(), 0, v);
}
jint Attach(fakejni::Env& env, jobject v) {
    return Get<AttachNative>(NATIVE("instanceAttachNative", 24))(
        env.env(), env.receiver(), env.String("NODE1"), env.String("admin"), env.String("pw"), v);
}
jint AttachTooLong(fakejni::Env& env, jobject v) {
    return Get<AttachNative>(NATIVE("instanceAttachNative", 24))(
        env.env(), env.receiver(), env.String("NODE1"), env.String(std::string(1024, 'u')), env.String("pw"), v);
}
jint Size(fakejni::Env& env, jobject v) {
    return Get<SizeNative>(NATIVE("getSnapShotSizeNative", 20))(env.env(), env.receiver(), 4,
                                                                 env.String("SAMPLE"), v);
}
jint Snapshot(fakejni::Env& env, jobject v) {
    return Get<SnapshotNative>(NATIVE("getSnapShotNative", 24))(
        env.env(), env.receiver(), 2, env.String("DB"), env.Bytes(std::vector<jbyte>(8, 0)), v);
}
jint Switches(fakejni::Env& env, jobject v) {
    return Get<SwitchNative>(NATIVE("setSwitchNative", 16))(env.env(), env.receiver(),
                                                            env.Ints({1, 0, 1, 1, 0, 1}), v);
}
jint SevenSwitches(fakejni::Env& env, jobject v) {
    return Get<SwitchNative>(NATIVE("setSwitchNative", 16))(env.env(), env.receiver(),
                                                            env.Ints({1, 1, 1, 1, 1, 1, 1}), v);
}
jint Catalog(fakejni::Env& env, jobject) {
    return Get<CatalogNative>(NATIVE("catalogDBNative", 32))(
        env.env(), env.receiver(), env.String("host1"), env.String("50000"), env.String("TARGETDB"),
        env.String("LOCALDB"), env.String("NODE1"), env.String("Y"));
}
jint CatalogLongNode(fakejni::Env& env, jobject) {
    return Get<CatalogNative>(NATIVE("catalogDBNative", 32))(
        env.env(), env.receiver(), env.String("host1"), env.String("50000"), env.String("TARGETDB"),
        env.String("LOCALDB"), env.String("NODE56789"), env.String("N"));
}
jint Uncatalog(fakejni::Env& env, jobject) {
    return Get<UncatalogNative>(NATIVE("uncatalogDBNative", 24))(
        env.env(), env.receiver(), env.String("TARGETDB"), env.String("LOCALDB"), env.String("NODE1"),
        env.String("Y"));
}
jint Nodes(fakejni::Env& env, jobject v) {
    Get<ListNative>(NATIVE("getHostsListNative", 12))(env.env(), env.receiver(), v);
    return 0;
}
jint Databases(fakejni::Env& env, jobject v) {
    Get<ListNative>(NATIVE("getDatabaseAliasNative", 12))(env.env(), env.receiver(), v);
    return 0;
}

std::string Entry(size_t size, std::initializer_list<std::pair<size_t, std::string>> fields) {
    // The record starts as all zeros, so whatever no field covers is zero and a shorter text is
    // followed by zero bytes.
    std::string e(size, '\0');
    // Each pair is an offset and the bytes to put there, replacing as many as they bring: {341,
    // "50000"} fills bytes 341 to 345. Offset plus length must stay within size, or the string
    // would grow and shift the entry that is joined on after it.
    for (const auto& f : fields) e.replace(f.first, f.second.size(), f.second);
    return e;
}

// Two node entries (TCP/IP, then protocol 9), as the library delivers them.
void ScriptNodeEntries(int32_t openSqlcode) {
    // The entries lie back to back, 355 bytes each and 710 in all. The byte at 74 chooses the last
    // string listed for a node: 3 gives TCPIP and 9 gives LOCAL in kNodeStrings.
    std::string entries = Entry(355, {{0, "NODE1"}, {32, "first"}, {74, "\x03"}, {86, "host1"}, {341, "50000"}}) +
                          Entry(355, {{0, "NODE2"}, {32, "second"}, {74, "\x09"}, {86, "host2"}, {341, "50001"}});
    QorScript("qorOpenNodeScan", openSqlcode, 0, "open");
    // The number of entries in the data, set even when openSqlcode is negative. That lets a row
    // have the open fail and the scan still go on to read both entries.
    QorScriptValue("qorOpenNodeScan", 2);
    QorScriptData("qorOpenNodeScan", entries.data(), entries.size());
}

void ScriptDatabaseEntries(int32_t openSqlcode) {
    // Each entry is 100 bytes long. The byte at 98 chooses the fourth string of an alias in
    // kDatabaseStrings: 1 gives CLIENT and 5 gives NONE.
    std::string entries = Entry(100, {{0, "ALIAS1"}, {8, "DB1"}, {36, "NODE1"}, {98, "\x01"}}) +
                          Entry(100, {{0, "ALIAS2"}, {8, "DB2"}, {36, "NODE2"}, {98, "\x05"}});
    QorScript("qorOpenDatabaseScan", openSqlcode, 0, nullptr);
    QorScriptValue("qorOpenDatabaseScan", 2);
    QorScriptData("qorOpenDatabaseScan", entries.data(), entries.size());
}

// A node entry whose comment is in the ANSI code page, and a message in it
// that fills the whole message buffer, with no zero.
const char kAnsiComment[] = "caf\xE9 \x80" "5";
const std::string kAnsiMessage(1500, '\xE9');

// The same text is expected twice in the rows that use it: on standard output, followed by a line
// end, and as the single element of the error vector.
const char kNoMemory[] = "Out of memory. No action. ";
// The order is the order of appending, five strings for each node: name, comment, host, service
// and protocol. The walk compares by position, so a change of order in the native shows as a
// mismatch.
const std::vector<std::string> kNodeStrings = {"NODE1", "first", "host1", "50000", "TCPIP",
                                               "NODE2", "second", "host2", "50001", "LOCAL"};
const std::vector<std::string> kDatabaseStrings = {"ALIAS1", "DB1", "NODE1", "CLIENT",
                                                   "ALIAS2", "DB2", "NODE2", "NONE"};

// A row is used for many runs: once undisturbed and then once for each JNI call failed. It is
// never changed by a run, and its script is run again before each one.
struct Path {
    const char* native;
    const char* name;
    Call call;
    bool hasResult;                     // false: a void native
    // A lambda without captures, so it carries no state from one run to the next; all it does is
    // queue answers after RunPath has called QorReset.
    void (*script)();
    size_t failAllocation;              // an allocation of this size fails (0: none)
    jint result;                        // as the native runs without a failure
    std::string out;                    // its standard output
    std::vector<std::string> elements;  // the Vector afterwards
    std::string ops;                    // client-library calls, qorGetErrorMessage left out
    // Used in two ways after a failed report or append: each call named here must have been made,
    // and no call outside this list may follow the failure. An empty string therefore forbids any
    // further library call.
    std::string giveBack;               // calls that still run once the library was called
};

// The paths. Each "warnings" path answers every judged call with a positive
// SQLCODE, which counts as success.
const std::vector<Path>& Paths() {
    static const std::vector<Path> paths = {
        {"createContextNative", "success", CreateContext, true, [] {}, 0, 0, "", {},
         "qorSetContextType qorBeginContext", ""},
        {"createContextNative", "begin fails", CreateContext, true,
         [] { QorScript("qorBeginContext", -1040, 0, "begin"); }, 0, -1,
         "Zel: Create context -> Begin context...\nbegin\n", {"begin"}, "qorSetContextType qorBeginContext", ""},
        {"createContextNative", "warnings", CreateContext, true,
         [] { QorScript("qorBeginContext", 1, 0, "w"); }, 0, 0, "", {}, "qorSetContextType qorBeginContext", ""},

        {"attachToContextNative", "both steps fail", AttachContext, true,
         [] {
             QorScript("qorGetCurrentContext", -1, 0, "current");
             QorScript("qorAttachToContext", -2, 0, "attach");
         },
         0, -1,
         "Zel: Attach to context -> Get current context...\ncurrent\n"
         "Zel: Attach to context -> Attach to context...\nattach\n",
         {"current", "attach"}, "qorGetCurrentContext qorAttachToContext", ""},
        {"attachToContextNative", "warnings", AttachContext, true,
         [] {
             QorScript("qorGetCurrentContext", 2, 0, "w");
             QorScript("qorAttachToContext", 3, 0, "w");
         },
         0, 0, "", {}, "qorGetCurrentContext qorAttachToContext", ""},

        {"detachFromContextNative", "both steps fail", DetachContext, true,
         [] {
             QorScript("qorGetCurrentContext", -1, 0, "current");
             QorScript("qorDetachFromContext", -2, 0, "detach");
         },
         0, -1,
         "Zel: Detach from context -> Get current context...\ncurrent\n"
         "Zel: Detach from context -> Detach from context...\ndetach\n",
         {"current", "detach"}, "qorGetCurrentContext qorDetachFromContext", "qorDetachFromContext"},
        {"detachFromContextNative", "warnings", DetachContext, true,
         [] {
             QorScript("qorGetCurrentContext", 2, 0, "w");
             QorScript("qorDetachFromContext", 3, 0, "w");
         },
         0, 0, "", {}, "qorGetCurrentContext qorDetachFromContext", "qorDetachFromContext"},

        {"deleteContextNative", "every step fails", DeleteContext, true,
         [] {
             QorScript("qorGetCurrentContext", -1, 0, "current");
             QorScript("qorDetachFromContext", -2, 0, "detach");
             QorScript("qorEndContext", -3, 0, "end");
         },
         0, -1,
         "Zel: Delete context -> Get current context...\ncurrent\n"
         "Zel: Delete context -> Detach from context...\ndetach\n"
         "Zel: Delete context -> End context...\nend\n",
         {"current", "detach", "end"}, "qorGetCurrentContext qorDetachFromContext qorEndContext",
         "qorDetachFromContext qorEndContext"},
        {"deleteContextNative", "warnings", DeleteContext, true,
         [] {
             QorScript("qorGetCurrentContext", 2, 0, "w");
             QorScript("qorDetachFromContext", 3, 0, "w");
             QorScript("qorEndContext", 4, 0, "w");
         },
         0, 0, "", {}, "qorGetCurrentContext qorDetachFromContext qorEndContext",
         "qorDetachFromContext qorEndContext"},

        {"instanceAttachNative", "success", Attach, true, [] {}, 0, 0, "", {}, "qorAttach", ""},
        {"instanceAttachNative", "refused", Attach, true, [] { QorScript("qorAttach", -30082, 0, "refused"); },
         0, -1, "Zel: Attach to the instance -> attach...\nrefused\n", {"refused"}, "qorAttach", ""},
        {"instanceAttachNative", "warnings", Attach, true, [] { QorScript("qorAttach", 1, 0, "w"); }, 0, 0, "",
         {}, "qorAttach", ""},
        {"instanceAttachNative", "a message in the ANSI code page that fills the buffer", Attach, true,
         [] {
             QorScript("qorAttach", -1, 0, kAnsiMessage.c_str());
             QorScriptFullMessage("qorAttach");
         },
         0, -1, "Zel: Attach to the instance -> attach...\n" + kAnsiMessage.substr(0, 1023) + "\n",
         {AnsiAsUtf8(kAnsiMessage.substr(0, 1023))}, "qorAttach", ""},
        {"instanceAttachNative", "user name too long", AttachTooLong, true, [] {}, 0, -1,
         "Zel: Attach to the instance -> Parameters check...\nArgument too long. No action. \n",
         {"Argument too long. No action. "}, "", ""},

        {"getSnapShotSizeNative", "success", Size, true,
         [] { QorScriptValue("qorGetSnapshotSize", 4096); }, 0, 4096, "", {}, "qorGetSnapshotSize", ""},
        {"getSnapShotSizeNative", "fails", Size, true,
         [] { QorScript("qorGetSnapshotSize", -1611, 0, "size"); }, 0, -1,
         "Zel: Get snapshot size -> Get snapshot size...\nsize\n", {"size"}, "qorGetSnapshotSize", ""},
        {"getSnapShotSizeNative", "warnings", Size, true,
         [] {
             QorScript("qorGetSnapshotSize", 20, 0, "w");
             QorScriptValue("qorGetSnapshotSize", 64);
         },
         0, 64, "", {}, "qorGetSnapshotSize", ""},
        {"getSnapShotSizeNative", "a negative size", Size, true,
         [] { QorScriptValue("qorGetSnapshotSize", -5); }, 0, -1, "", {}, "qorGetSnapshotSize", ""},
        {"getSnapShotSizeNative", "no memory", Size, true, [] {}, sizeof(MonitorRequest), -1,
         std::string("Zel: Get snapshot size -> Allocate request...\n") + kNoMemory + "\n", {kNoMemory}, "", ""},

        {"getSnapShotNative", "success", Snapshot, true, [] {}, 0, 0, "", {}, "qorGetSnapshot", ""},
        {"getSnapShotNative", "fails", Snapshot, true, [] { QorScript("qorGetSnapshot", -1, 0, "snap"); }, 0, -1,
         "Zel: Get snapshot -> Get snapshot...\nsnap\n", {"snap"}, "qorGetSnapshot", ""},
        {"getSnapShotNative", "warnings", Snapshot, true, [] { QorScript("qorGetSnapshot", 3, 0, "w"); }, 0, 0,
         "", {}, "qorGetSnapshot", ""},
        {"getSnapShotNative", "no memory", Snapshot, true, [] {}, sizeof(MonitorRequest), -1,
         std::string("Zel: Get snapshot -> Allocate request...\n") + kNoMemory + "\n", {kNoMemory}, "", ""},

        {"setSwitchNative", "success", Switches, true, [] {}, 0, 0, "", {}, "qorMonitorSwitches", ""},
        {"setSwitchNative", "fails", Switches, true, [] { QorScript("qorMonitorSwitches", -1, 0, "switch"); },
         0, -1, "Zel: Set monitor switches -> Set switches...\nswitch\n", {"switch"}, "qorMonitorSwitches", ""},
        {"setSwitchNative", "warnings", Switches, true, [] { QorScript("qorMonitorSwitches", 5, 0, "w"); }, 0, 0,
         "", {}, "qorMonitorSwitches", ""},
        {"setSwitchNative", "seven states", SevenSwitches, true, [] {}, 0, -1,
         "Zel: Set monitor switches -> Parameters check...\nMore than 6 switch states. No action. \n",
         {"More than 6 switch states. No action. "}, "", ""},

        {"catalogDBNative", "success in DCS mode", Catalog, true, [] {}, 0, 0, "", {},
         "qorCatalogDatabase qorCatalogNode qorCatalogDcsDatabase", ""},
        {"catalogDBNative", "database refused", Catalog, true,
         [] { QorScript("qorCatalogDatabase", -1005, 0, "exists"); }, 0, -2,
         "Zel: Catalog DB -> Catalog database...\nexists\n", {}, "qorCatalogDatabase", ""},
        {"catalogDBNative", "node name too long", CatalogLongNode, true, [] {}, 0, -1,
         "Zel: Catalog DB -> Parameters check...\nNode name longer than 8 bytes. No action. \n\n", {}, "", ""},
        {"catalogDBNative", "warnings", Catalog, true,
         [] {
             QorScript("qorCatalogDatabase", 1, 0, "w");
             QorScript("qorCatalogNode", 2, 0, "w");
             QorScript("qorCatalogDcsDatabase", 3, 0, "w");
         },
         0, 0, "", {}, "qorCatalogDatabase qorCatalogNode qorCatalogDcsDatabase", ""},

        {"uncatalogDBNative", "every step fails", Uncatalog, true,
         [] {
             QorScript("qorUncatalogDcsDatabase", -1, 0, "dcs");
             QorScript("qorUncatalogDatabase", -2, 0, "db");
             QorScript("qorUncatalogNode", -3, 0, "node");
         },
         0, -1,
         "Zel: Uncatalog DB -> Uncatalog DCS DB...\ndcs\n"
         "Zel: Uncatalog DB -> Uncatalog database...\ndb\n"
         "Zel: Uncatalog DB -> Uncatalog node...\nnode\n",
         {}, "qorUncatalogDcsDatabase qorUncatalogDatabase qorUncatalogNode", ""},
        {"uncatalogDBNative", "warnings", Uncatalog, true,
         [] {
             QorScript("qorUncatalogDcsDatabase", 1, 0, "w");
             QorScript("qorUncatalogDatabase", 2, 0, "w");
             QorScript("qorUncatalogNode", 3, 0, "w");
         },
         0, 0, "", {}, "qorUncatalogDcsDatabase qorUncatalogDatabase qorUncatalogNode", ""},

        {"getHostsListNative", "two entries", Nodes, false, [] { ScriptNodeEntries(0); }, 0, 0, "", kNodeStrings,
         "qorOpenNodeScan qorGetNextNode qorGetNextNode qorCloseNodeScan", "qorCloseNodeScan"},
        {"getHostsListNative", "no nodes", Nodes, false, [] { QorScript("qorOpenNodeScan", 1037, 0, "w"); }, 0, 0,
         "", {"No nodes"}, "qorOpenNodeScan qorCloseNodeScan", "qorCloseNodeScan"},
        {"getHostsListNative", "no node directory", Nodes, false,
         [] { QorScript("qorOpenNodeScan", -1027, 0, "none"); }, 0, 0,
         "Zel: Get node list -> Open node directory...\nnone\n", {"No nodes"}, "qorOpenNodeScan qorCloseNodeScan",
         "qorCloseNodeScan"},
        {"getHostsListNative", "every step fails once", Nodes, false,
         [] {
             ScriptNodeEntries(-1);
             QorScript("qorGetNextNode", -2, 0, "next");
             QorScript("qorCloseNodeScan", -3, 0, "close");
         },
         0, 0,
         "Zel: Get node list -> Open node directory...\nopen\n"
         "Zel: Get node list -> Get next node...\nnext\n"
         "Zel: Get node list -> Close node directory...\nclose\n",
         {"NODE2", "second", "host2", "50001", "LOCAL"},
         "qorOpenNodeScan qorGetNextNode qorGetNextNode qorCloseNodeScan", "qorCloseNodeScan"},
        {"getHostsListNative", "warnings", Nodes, false,
         [] {
             ScriptNodeEntries(100);
             QorScript("qorGetNextNode", 1, 0, "w");
             QorScript("qorGetNextNode", 2, 0, "w");
             QorScript("qorCloseNodeScan", 3, 0, "w");
         },
         0, 0, "", kNodeStrings, "qorOpenNodeScan qorGetNextNode qorGetNextNode qorCloseNodeScan",
         "qorCloseNodeScan"},

        {"getHostsListNative", "an entry not stored", Nodes, false,
         [] {
             ScriptNodeEntries(0);
             QorScript("qorGetNextNode", 1014, 0, nullptr);
             QorScriptNoEntry("qorGetNextNode");
         },
         0, 0, "", {"NODE2", "second", "host2", "50001", "LOCAL"},
         "qorOpenNodeScan qorGetNextNode qorGetNextNode qorCloseNodeScan", "qorCloseNodeScan"},
        {"getHostsListNative", "a field in the ANSI code page", Nodes, false,
         [] {
             std::string entry = Entry(355, {{0, "NODE1"}, {32, kAnsiComment}, {74, "\x03"}, {86, "host1"}, {341, "50000"}});
             QorScriptValue("qorOpenNodeScan", 1);
             QorScriptData("qorOpenNodeScan", entry.data(), entry.size());
         },
         0, 0, "", {"NODE1", AnsiAsUtf8(kAnsiComment), "host1", "50000", "TCPIP"},
         "qorOpenNodeScan qorGetNextNode qorCloseNodeScan", "qorCloseNodeScan"},

        {"getDatabaseAliasNative", "an entry not stored", Databases, false,
         [] {
             ScriptDatabaseEntries(0);
             QorScript("qorGetNextDatabase", 1014, 0, nullptr);
             QorScriptNoEntry("qorGetNextDatabase");
         },
         0, 0, "", {"ALIAS2", "DB2", "NODE2", "NONE"},
         "qorOpenDatabaseScan qorGetNextDatabase qorGetNextDatabase qorCloseDatabaseScan",
         "qorCloseDatabaseScan"},
        {"getDatabaseAliasNative", "two entries", Databases, false, [] { ScriptDatabaseEntries(0); }, 0, 0, "",
         kDatabaseStrings, "qorOpenDatabaseScan qorGetNextDatabase qorGetNextDatabase qorCloseDatabaseScan",
         "qorCloseDatabaseScan"},
        {"getDatabaseAliasNative", "no directory", Databases, false,
         [] { QorScript("qorOpenDatabaseScan", -1031, 0, nullptr); }, 0, 0, "", {"No directories"},
         "qorOpenDatabaseScan qorCloseDatabaseScan", "qorCloseDatabaseScan"},
        {"getDatabaseAliasNative", "open fails", Databases, false,
         [] { QorScript("qorOpenDatabaseScan", -1001, 0, "open"); }, 0, 0,
         "Zel: Get database list -> Open database directory...\nopen\n", {},
         "qorOpenDatabaseScan qorCloseDatabaseScan", "qorCloseDatabaseScan"},
        {"getDatabaseAliasNative", "warnings", Databases, false,
         [] {
             ScriptDatabaseEntries(1);
             QorScript("qorGetNextDatabase", 2, 0, nullptr);
             QorScript("qorGetNextDatabase", 3, 0, nullptr);
             QorScript("qorCloseDatabaseScan", 4, 0, nullptr);
         },
         0, 0, "", kDatabaseStrings,
         "qorOpenDatabaseScan qorGetNextDatabase qorGetNextDatabase qorCloseDatabaseScan",
         "qorCloseDatabaseScan"},
    };
    return paths;
}

// What one run of a path left behind.
struct Outcome {
    jint result = 0;
    std::string out;
    std::vector<std::string> elements;
    std::string ops;
};

// The client-library calls recorded from call first on.
std::string Ops(int first = 0) {
    std::string ops;
    for (int i = first; i < QorCallCount(); ++i) {
        // Fetching the text belongs to reporting an error. Leaving it out keeps the rows to the
        // working calls, and keeps a fetch after a failed JNI call from counting as a forbidden
        // one.
        if (strcmp(QorCallOp(i), "qorGetErrorMessage") == 0) continue;
        if (!ops.empty()) ops += ' ';
        ops += QorCallOp(i);
    }
    return ops;
}

bool HasOp(const std::string& ops, const std::string& op) {
    std::istringstream words(ops);
    std::string word;
    // Whole words are compared, because some names begin with others: a plain search for
    // qorGetSnapshot would also find qorGetSnapshotSize.
    while (words >> word)
        if (word == op) return true;
    return false;
}

bool IsPrefix(const std::string& prefix, const std::string& whole) {
    // When whole is the shorter one, compare sees only what there is and finds a difference, so
    // the answer is false. An empty prefix always fits.
    return whole.compare(0, prefix.size(), prefix) == 0;
}

// Runs path in env (whose failAt is already set) and checks what holds on
// every run, failed or not.
Outcome RunPath(const Path& path, fakejni::Env& env, const std::string& where) {
    QorReset();
    path.script();
    failAllocationOfSize = path.failAllocation;
    jobject vector = env.Vector();
    Outcome run;
    const uint32_t starts = progress ? progress->starts : 0, returns = progress ? progress->returns : 0;
    {
        CapturedStdout out;
        run.result = path.call(env, vector);
        run.out = out.Text();
    }
    if (progress != nullptr) {
        EXPECT_EQ(starts + 1u, progress->starts) << where << ": start not recorded once";
        EXPECT_EQ(returns + 1u, progress->returns) << where << ": return not recorded once";
        for (int i = 0; i < kProgressSlots; ++i) EXPECT_EQ(0u, progress->calls[i]) << where << ": slot " << i;
        EXPECT_EQ(kProgressMagic, progress->magic) << where;
        EXPECT_EQ(static_cast<uint32_t>(kProgressSlots), progress->slots) << where;
    }
    failAllocationOfSize = 0;
    run.elements = env.ElementsOf(vector);
    run.ops = Ops();

    EXPECT_TRUE(env.forbidden.empty()) << where << ": " << env.forbidden.front()
                                       << " with an exception pending";
    EXPECT_EQ(0, env.pinned) << where << ": characters or elements not given back";
    EXPECT_EQ(0, env.strayReleases) << where << ": released what was not taken";
    EXPECT_EQ(0, env.doubleDeletes) << where;
    EXPECT_EQ(0, env.deleteNulls) << where;
    EXPECT_TRUE(outstanding.empty()) << where << ": " << outstanding.size() << " heap block(s) not freed";
    outstanding.clear();
    return run;
}

std::map<std::string, int>& FailurePoints() {
    static std::map<std::string, int> points;
    return points;
}

TEST(FaultWalk, EveryFallibleJniCallOnEveryPath) {
    // First of all, since this makes the progress record and then loads zellib. Without the
    // counters the heap checks in RunPath would pass without checking anything.
    ASSERT_TRUE(WatchZellibHeap());
    // RunPath skips its progress checks when there is no record, so its absence has to stop the
    // test here.
    ASSERT_NE(nullptr, progress) << "no progress record";
    for (const Path& path : Paths()) {
        const std::string name = std::string(path.native) + ", " + path.name;
        // As it runs: the same results, output, elements and library calls
        // as ever.
        Outcome normal;
        {
            // failAt is left as it is, so no JNI call is failed. The outcome is kept, as the
            // failed runs below are measured against it.
            fakejni::Env env;
            normal = RunPath(path, env, name);
            EXPECT_EQ(path.result, normal.result) << name;
            EXPECT_EQ(path.out, normal.out) << name;
            EXPECT_EQ(path.elements, normal.elements) << name;
            EXPECT_EQ(path.ops, normal.ops) << name;
            EXPECT_EQ("", env.pendingException) << name;
        }

        // Each fallible call failed in turn, until a run has no k-th call.
        int k = 1;
        // The number of fallible calls is not known beforehand. If a path makes 12, the runs with
        // k from 1 to 12 each fail one call, and the run with k at 13 finds none left and ends the
        // loop.
        for (;; ++k) {
            fakejni::Env env;
            env.failAt = k;
            int callsBeforeFailure = -1;
            // Notes how many library calls had been made at the moment of the failure, so that
            // those made afterwards can be told apart.
            env.onFailure = [&callsBeforeFailure] { callsBeforeFailure = QorCallCount(); };
            const std::string where = name + ", fallible JNI call " + std::to_string(k) + " failed";
            Outcome run = RunPath(path, env, where);
            // Nothing was failed in this run, so it must match the undisturbed one. This also
            // shows that the failed runs before it left nothing behind that changes a later call.
            if (env.fallibleCalls < k) {
                EXPECT_EQ("", env.pendingException) << where;
                EXPECT_EQ(normal.result, run.result) << where;
                EXPECT_EQ(normal.out, run.out) << where;
                EXPECT_EQ(normal.elements, run.elements) << where;
                break;
            }
            const std::string& failed = env.failedCall;
            EXPECT_FALSE(env.pendingException.empty()) << where << ": the exception was cleared";
            if (path.hasResult) {
                // The result is -1 for a JNI failure in every native that has one, also in
                // catalogDBNative, where a refused database gives -2.
                EXPECT_EQ(-1, run.result) << where << " (" << failed << ")";
            }
            // Nothing half-done reaches Java or standard output: what there
            // is, the run without a failure had too, in the same order.
            EXPECT_TRUE(IsPrefix(run.out, normal.out)) << where << " (" << failed << "): " << run.out;
            // If the third append for the first node fails, the Vector may hold NODE1 and first
            // and no more.
            EXPECT_LE(run.elements.size(), normal.elements.size()) << where;
            // Bounded by both sizes, so that a Vector that is too long is reported by the check
            // above without a read past the end of the expected one.
            for (size_t i = 0; i < run.elements.size() && i < normal.elements.size(); ++i)
                EXPECT_EQ(normal.elements[i], run.elements[i]) << where << ", element " << i;
            // These calls look up classes and methods or fetch arguments. Requiring an empty list
            // means the native must finish all of them before its first library call, when there
            // is nothing yet to give back.
            if (failed == "FindClass" || failed == "GetMethodID" || failed == "GetStringUTFChars" ||
                failed == "GetByteArrayElements" || failed == "GetIntArrayElements") {
                EXPECT_EQ("", run.ops) << where << " (" << failed << ")";
            } else if (!run.ops.empty()) {
                // A report or append failed: what the native holds is still
                // given back, and nothing else is called.
                std::istringstream giveBack(path.giveBack);
                // Both loops use this word. Take a node scan whose first append fails: the calls
                // are qorOpenNodeScan, qorGetNextNode and qorCloseNodeScan. The first loop finds
                // the close among them; the second sees only the close after the failure, which
                // giveBack allows.
                std::string op;
                while (giveBack >> op) EXPECT_TRUE(HasOp(run.ops, op)) << where << ": " << op << " not called";
                std::istringstream after(Ops(callsBeforeFailure));
                while (after >> op) EXPECT_TRUE(HasOp(path.giveBack, op)) << where << ": " << op << " called";
            }
        }
        // The last k failed nothing, so k - 1 calls were failed on this path. The paths of one
        // native add up under its name.
        FailurePoints()[path.native] += k - 1;
    }
    for (const auto& entry : FailurePoints())
        printf("failure points walked: %s %d\n", entry.first.c_str(), entry.second);
}

bool IsCopyCall(const std::string& call) {
    return call == "GetStringUTFChars" || call == "GetByteArrayElements" || call == "GetIntArrayElements";
}

// A copy of an argument that the JVM fails without an exception (HotSpot's
// way when it cannot allocate the copy) is never a silent -1: the native
// reports it under its parameter check, on standard output and in the error
// vector, calls no client library and leaves no exception behind.
TEST(FaultWalk, ACopyFailedWithoutAnExceptionIsReported) {
    ASSERT_TRUE(WatchZellibHeap());
    const std::string message = "The JVM could not copy an argument. No action. ";
    int walked = 0;
    for (const Path& path : Paths()) {
        const std::string name = std::string(path.native) + ", " + path.name;
        for (int k = 1;; ++k) {
            fakejni::Env env;
            env.failAt = k;
            env.quietCopies = true;
            const std::string where = name + ", fallible JNI call " + std::to_string(k) + " failed quietly";
            Outcome run = RunPath(path, env, where);
            if (env.fallibleCalls < k) break;
            if (!IsCopyCall(env.failedCall)) continue;
            ++walked;
            EXPECT_EQ("", env.pendingException) << where;
            EXPECT_EQ(-1, run.result) << where;
            EXPECT_EQ("", run.ops) << where;
            const bool catalog = strncmp(path.native, "catalog", 7) == 0 || strncmp(path.native, "uncatalog", 9) == 0;
            const std::string line = message + (catalog ? "\n\n" : "\n");
            EXPECT_TRUE(IsPrefix("Zel: ", run.out) && run.out.find(" -> Parameters check...\n") != std::string::npos &&
                        run.out.size() > line.size() && run.out.compare(run.out.size() - line.size(), line.size(), line) == 0)
                << where << ": " << run.out;
            if (!catalog) {
                EXPECT_EQ(std::vector<std::string>{message}, run.elements) << where;
            }
        }
    }
    EXPECT_GT(walked, 0);
}

// The counts are unsigned: past 2^31 calls each call still takes a slot of the
// record and frees it, and at 2^32 they wrap (the start number 0, which marks
// a free slot, taken as 1); nothing around the slots is written.
TEST(Progress, CountsGoOnPast2To31AndWrapAt2To32) {
    ASSERT_NE(nullptr, progress) << "no progress record";
    const Path& path = Paths().front();
    for (uint32_t from : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
        progress->starts = from;
        progress->returns = from;
        for (uint32_t n = 1; n <= 32; ++n) {
            fakejni::Env env;
            RunPath(path, env, std::string(path.native) + " from " + std::to_string(from) + ", call " +
                                   std::to_string(n));
        }
        EXPECT_EQ(from + 32u, progress->starts);
        EXPECT_EQ(from + 32u, progress->returns);
    }
    progress->starts = 0;
    progress->returns = 0;
}

// A section that is not the service's record (another magic, another slot
// count: a stale or foreign handle value) is left as it was: zellib records
// into nothing. The record is taken when the library loads, so each case
// loads a copy of zellib of its own; the service's record, recorded into, shows
// that the copies read the variable. Once it has mapped the record, its
// handle is no longer inheritable and the variable is gone, so that the
// monitor's own children cannot write it; a foreign section keeps both.
TEST(Progress, ASectionThatIsNotTheRecordIsLeftAlone) {
    struct Case {
        const char* what;
        uint32_t magic, slots;
        bool ours;
    } cases[] = {
        {"the service's record", kProgressMagic, kProgressSlots, true},
        {"another magic", kProgressMagic ^ 0x01000000u, kProgressSlots, false},
        {"another slot count", kProgressMagic, kProgressSlots - 1, false},
    };
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, exe, sizeof exe);
    std::string dir(exe, n);
    dir.resize(dir.find_last_of("\\/") + 1);
    int copies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Inheritable, as the service hands it over.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
        HANDLE section =
            CreateFileMappingA(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0, sizeof(ProgressRecord), NULL);
        ASSERT_NE(nullptr, section);
        ProgressRecord* record = static_cast<ProgressRecord*>(
            MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord)));
        ASSERT_NE(nullptr, record);
        record->magic = c.magic;
        record->slots = c.slots;
        const std::string before(reinterpret_cast<const char*>(record), sizeof *record);
        char value[32];
        snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(section)));
        SetEnvironmentVariableA(kProgressVariable, value);

        const std::string copy = dir + "zellib-progress-" + std::to_string(++copies) + ".dll";
        ASSERT_TRUE(CopyFileA((dir + "zellib.dll").c_str(), copy.c_str(), FALSE)) << GetLastError();
        HMODULE zellib = LoadLibraryA(copy.c_str());
        ASSERT_NE(nullptr, zellib) << GetLastError();
        auto create = reinterpret_cast<ContextNative>(GetProcAddress(zellib, NATIVE("createContextNative", 16)));
        ASSERT_NE(nullptr, create);
        QorReset();
        {
            fakejni::Env env;
            CapturedStdout out;
            create(env.env(), env.receiver(), 0, env.Vector());
        }
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(section, &flags));
        EXPECT_EQ(!c.ours, (flags & HANDLE_FLAG_INHERIT) != 0);
        char left[32] = {0};
        EXPECT_EQ(!c.ours, GetEnvironmentVariableA(kProgressVariable, left, sizeof left) > 0) << left;
        if (c.ours) {
            EXPECT_EQ(1u, record->starts);
            EXPECT_EQ(1u, record->returns);
        } else {
            EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(record), sizeof *record))
                << "zellib wrote into a section that is not its record";
        }
        FreeLibrary(zellib);
        DeleteFileA(copy.c_str());
    }
}

}  // namespace
