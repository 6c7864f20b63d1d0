// Inside the double: what each operation's definition uses to record its call
// and take its answer.
#pragma once
#include <stdint.h>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "qorapp.h"
#include "qordouble.h"

namespace qordouble {

struct Answer {
    int32_t sqlcode = 0;
    int32_t returnValue = 0;
    bool hasMessage = false;
    std::string message;
    bool hasValue = false;
    int64_t value = 0;
    std::string data;
    bool noEntry = false;       // a get-next that stores no entry address
    bool fullMessage = false;   // a message written up to the buffer's end, no zero there
};

// Quiet mode (quiet.cpp): set while nothing is recorded.
extern std::atomic<bool> quiet;

// Per-thread contexts (ops.cpp): set by QorThreadContexts, cleared by
// QorReset with the count of contexts that reached another thread.
extern std::atomic<bool> threadContexts;
extern std::atomic<int> foreignContexts;

// One recorded call.
struct Call {
    std::string op_;
    std::vector<int64_t> args_;
    std::map<std::string, std::string> blobs_;
};

// Builds the record of one call; Commit() adds it to the recorded calls. In
// quiet mode it builds nothing at all, so that a call costs what a library
// answering at once would.
class CallRecord {
public:
    explicit CallRecord(const char* op) : call_(quiet ? nullptr : new Call) { if (call_) call_->op_ = op; }
    ~CallRecord() { delete call_; }
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;
    CallRecord& Arg(int64_t value) { if (call_) call_->args_.push_back(value); return *this; }
    CallRecord& Address(const void* p) { return Arg(static_cast<int64_t>(reinterpret_cast<intptr_t>(p))); }
    // Raw bytes; a null pointer records nothing.
    CallRecord& Blob(const char* name, const void* p, size_t size);
    // A zero-terminated string without its zero; a null pointer records nothing.
    CallRecord& String(const char* name, const char* s);
    void Commit();

private:
    Call* call_;
};

// Takes the next answer for op, puts its SQLCODE into ca (when given), and
// keeps its message for qorGetErrorMessage. The answer stays valid until the
// calling thread's next call.
const Answer& Respond(const char* op, Sqlca* ca);

// Quiet mode's answer for op on the calling thread's profile: its sticky
// answer, or a plain success. op is the operation's own name literal.
const Answer& QuietAnswer(const char* op);
// The message that a sticky answer gave for sqlcode; false when none did.
bool QuietMessage(int32_t sqlcode, std::string* message);

}  // namespace qordouble
