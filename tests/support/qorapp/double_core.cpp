// The double's state: scripted answers per operation and the recorded calls.
#include "double_core.h"

#include <string.h>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

namespace qordouble {
namespace {

std::mutex lock;
std::map<std::string, std::deque<Answer>> scripts;
std::vector<Call> calls;
bool hasLastMessage = false;
bool lastMessageFull = false;
// The op whose calls stall, and how many are stuck in it.
std::atomic<const char*> stalledOp{nullptr};
// Only ever rises, since a stalled call does not return.
std::atomic<int> stalledCalls{0};

std::string lastMessage;

// The caller must hold lock. With nothing queued it adds a default answer, so a value or data
// scripted alone rides on a success.
Answer& LastQueued(const char* op) {
    std::deque<Answer>& queue = scripts[op];
    if (queue.empty()) queue.emplace_back();
    return queue.back();
}

// Null for an index out of range. The caller must hold lock for as long as it uses the pointer, as
// a push into calls can move the records.
const Call* CallAt(int call) {
    if (call < 0 || call >= static_cast<int>(calls.size())) return nullptr;
    return &calls[call];
}

}  // namespace

std::atomic<bool> threadContexts{false};
std::atomic<int> foreignContexts{0};

CallRecord& CallRecord::Blob(const char* name, const void* p, size_t size) {
    // The explicit length keeps zero bytes inside the block.
    if (p != nullptr && call_) call_->blobs_[name] = std::string(static_cast<const char*>(p), size);
    return *this;
}

CallRecord& CallRecord::String(const char* name, const char* s) {
    if (s != nullptr && call_) call_->blobs_[name] = std::string(s);
    return *this;
}

void CallRecord::Commit() {
    // Quiet mode left no record to add.
    if (!call_) return;
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::move(*call_));
}

const Answer& Respond(const char* op, Sqlca* ca) {
    const char* stall = stalledOp.load();
    if (stall != nullptr && strcmp(stall, op) == 0) {
        ++stalledCalls;
#ifdef _WIN32
        // In the system's own wait, as a client library's call that never
        // returns waits: a 32-bit debugger unwinds through it from the frame
        // pointers (winpthread's sleep, without one, calls a stdcall wait,
        // and lldb's 32-bit unwinding cannot pass that).
        for (;;) Sleep(INFINITE);
#else
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
    }
    if (quiet) {
        const Answer& answer = QuietAnswer(op);
        if (ca != nullptr) ca->sqlcode = answer.sqlcode;
        return answer;
    }
    std::lock_guard<std::mutex> guard(lock);
    thread_local Answer answer;
    answer = Answer();
    std::deque<Answer>& queue = scripts[op];
    if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
    }
    if (ca != nullptr) ca->sqlcode = answer.sqlcode;
    hasLastMessage = answer.hasMessage;
    lastMessageFull = answer.fullMessage;
    lastMessage = answer.message;
    return answer;
}

}  // namespace qordouble

using namespace qordouble;

extern "C" {

QOR_DOUBLE_EXPORT void QorStall(const char* op) {
    std::lock_guard<std::mutex> guard(lock);
    // The name is kept for good: a stalled call may be reading it.
    static std::string names[8];
    static int used = 0;
    if (op == nullptr || used == 8) {
        stalledOp = nullptr;
        return;
    }
    names[used] = op;
    stalledOp = names[used++].c_str();
}

QOR_DOUBLE_EXPORT int QorStalledCalls(void) { return stalledCalls.load(); }

QOR_DOUBLE_EXPORT void QorReset(void) {
    std::lock_guard<std::mutex> guard(lock);
    scripts.clear();
    calls.clear();
    hasLastMessage = false;
    lastMessageFull = false;
    lastMessage.clear();
    threadContexts = false;
    foreignContexts = 0;
}

QOR_DOUBLE_EXPORT void QorScript(const char* op, int32_t sqlcode, int32_t returnValue,
                                 const char* message) {
    std::lock_guard<std::mutex> guard(lock);
    Answer answer;
    answer.sqlcode = sqlcode;
    answer.returnValue = returnValue;
    answer.hasMessage = message != nullptr;
    if (message != nullptr) answer.message = message;
    scripts[op].push_back(answer);
}

QOR_DOUBLE_EXPORT void QorScriptValue(const char* op, int64_t value) {
    std::lock_guard<std::mutex> guard(lock);
    Answer& answer = LastQueued(op);
    answer.hasValue = true;
    answer.value = value;
}

// Replaces data already set on the last queued answer.
QOR_DOUBLE_EXPORT void QorScriptData(const char* op, const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    LastQueued(op).data.assign(static_cast<const char*>(data), size);
}

QOR_DOUBLE_EXPORT void QorScriptNoEntry(const char* op) {
    std::lock_guard<std::mutex> guard(lock);
    LastQueued(op).noEntry = true;
}

QOR_DOUBLE_EXPORT void QorScriptFullMessage(const char* op) {
    std::lock_guard<std::mutex> guard(lock);
    LastQueued(op).fullMessage = true;
}

QOR_DOUBLE_EXPORT int QorCallCount(void) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(calls.size());
}

QOR_DOUBLE_EXPORT const char* QorCallOp(int call) {
    std::lock_guard<std::mutex> guard(lock);
    const Call* record = CallAt(call);
    return record ? record->op_.c_str() : nullptr;
}

QOR_DOUBLE_EXPORT int QorCallArgCount(int call) {
    std::lock_guard<std::mutex> guard(lock);
    const Call* record = CallAt(call);
    return record ? static_cast<int>(record->args_.size()) : 0;
}

// Gives 0 for a missing argument too; QorCallArgCount tells that from a recorded 0.
QOR_DOUBLE_EXPORT int64_t QorCallArg(int call, int index) {
    std::lock_guard<std::mutex> guard(lock);
    const Call* record = CallAt(call);
    if (record == nullptr || index < 0 || index >= static_cast<int>(record->args_.size())) return 0;
    return record->args_[index];
}

// The pointer leads into the record itself, so it must not be used after QorReset. When null is
// returned, size is left untouched.
QOR_DOUBLE_EXPORT const void* QorCallBlob(int call, const char* name, size_t* size) {
    std::lock_guard<std::mutex> guard(lock);
    const Call* record = CallAt(call);
    if (record == nullptr) return nullptr;
    auto found = record->blobs_.find(name);
    if (found == record->blobs_.end()) return nullptr;
    if (size != nullptr) *size = found->second.size();
    return found->second.data();
}

// Writes the message of the last answered call, at most size - 1 bytes and a
// zero; nothing when that answer had no message. A full message (see
// QorScriptFullMessage) is written up to size bytes, with a zero behind it
// only when it is shorter.
// Args: size, line width, SQLCODE found in the SQLCA. Blob: "messageFile".
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetErrorMessage(char* buffer, int32_t size, int32_t lineWidth,
                                                     const char* messageFile, Sqlca* ca) {
    CallRecord("qorGetErrorMessage").Arg(size).Arg(lineWidth).Arg(ca ? ca->sqlcode : 0)
        .String("messageFile", messageFile).Commit();
    bool has;
    bool full = false;
    std::string message;
    if (quiet) {
        has = QuietMessage(ca ? ca->sqlcode : 0, &message);
    } else {
        std::lock_guard<std::mutex> guard(lock);
        has = hasLastMessage;
        full = lastMessageFull;
        message = lastMessage;
    }
    if (!has || size <= 0) return 0;
    const size_t room = full ? static_cast<size_t>(size) : static_cast<size_t>(size - 1);
    size_t n = message.size() < room ? message.size() : room;
    memcpy(buffer, message.data(), n);
    if (n < static_cast<size_t>(size)) buffer[n] = '\0';
    return 0;
}

}  // extern "C"
