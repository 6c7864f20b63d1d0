// Inside the double: what each operation's definition uses to record its call
// and take its answer.
#pragma once
#include <stdint.h>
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
};

// Builds the record of one call; Commit() adds it to the recorded calls.
class CallRecord {
public:
    explicit CallRecord(const char* op) { op_ = op; }
    CallRecord& Arg(int64_t value) { args_.push_back(value); return *this; }
    CallRecord& Address(const void* p) { return Arg(static_cast<int64_t>(reinterpret_cast<intptr_t>(p))); }
    // Raw bytes; a null pointer records nothing.
    CallRecord& Blob(const char* name, const void* p, size_t size);
    // A zero-terminated string without its zero; a null pointer records nothing.
    CallRecord& String(const char* name, const char* s);
    void Commit();

    std::string op_;
    std::vector<int64_t> args_;
    std::map<std::string, std::string> blobs_;
};

// Takes the next answer for op, puts its SQLCODE into ca (when given), and
// keeps its message for qorGetErrorMessage.
Answer Respond(const char* op, Sqlca* ca);

}  // namespace qordouble
