// Quiet mode: the double as fast as a library that answers at once, for
// benchmarks and load runs. Nothing is recorded and no scripted queue is
// read. Each operation answers with its sticky answer (the same every time)
// for the profile that the calling thread chose, or a plain success when it
// has none. qorGetErrorMessage writes the message of the sticky answer that
// gave the SQLCODE found in the SQLCA, so that threads failing at once each
// get the message of their own failure.
//
// Sticky answers are set up before the calls start and read without a lock
// while they run; QorQuiet(0) forgets them.
#include <string.h>

#include <mutex>
#include <vector>

#include "double_core.h"

namespace qordouble {

std::atomic<bool> quiet{false};

namespace {

struct Sticky {
    int profile;
    std::string op;
    Answer answer;
};

std::vector<Sticky> stickies;
const Answer success;
// Bumped whenever the sticky answers change, which empties every thread's
// cache on its next call.
std::atomic<unsigned> generation{1};

// Per thread: the profile, and the answers found so far by the address of
// the operation's name, so that a call costs a few pointer compares.
struct Cached {
    const char* op;
    const Answer* answer;
};
const int kCacheSize = 64;
struct ThreadState {
    int profile = 0;
    unsigned generation = 0;
    int count = 0;
    Cached cache[kCacheSize];
};
thread_local ThreadState state;   // one lookup of thread-local storage per call

// While no thread has chosen a profile other than 0, every thread answers
// alike, and the answers found so far are kept here instead: a lookup of
// thread-local storage in a library loaded at run time costs more than the
// rest of the answer. Filled under fillLock, read without a lock; emptied
// only when the sticky answers change, which happens between calls.
std::atomic<bool> profilesInUse{false};
std::mutex fillLock;
struct SharedCached {
    std::atomic<const char*> op;
    const Answer* answer;
};
SharedCached shared[kCacheSize];
std::atomic<int> sharedCount{0};

Sticky* Find(int profile, const char* op) {
    for (Sticky& sticky : stickies)
        if (sticky.profile == profile && sticky.op == op) return &sticky;
    return nullptr;
}

Answer& StickyFor(int profile, const char* op) {
    ++generation;
    sharedCount = 0;
    Sticky* found = Find(profile, op);
    if (found != nullptr) return found->answer;
    stickies.push_back(Sticky{profile, op, Answer()});
    return stickies.back().answer;
}

}  // namespace

const Answer& QuietAnswer(const char* op) {
    if (!profilesInUse.load(std::memory_order_relaxed)) {
        int count = sharedCount.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (shared[i].op.load(std::memory_order_acquire) == op) return *shared[i].answer;
        std::lock_guard<std::mutex> guard(fillLock);
        const Sticky* found = Find(0, op);
        const Answer* answer = found != nullptr ? &found->answer : &success;
        int n = sharedCount.load(std::memory_order_relaxed);
        if (n < kCacheSize) {
            shared[n].answer = answer;
            shared[n].op.store(op, std::memory_order_release);
            sharedCount.store(n + 1, std::memory_order_release);
        }
        return *answer;
    }
    ThreadState& self = state;
    if (self.generation != generation) {
        self.generation = generation;
        self.count = 0;
    }
    for (int i = 0; i < self.count; ++i)
        if (self.cache[i].op == op) return *self.cache[i].answer;
    const Sticky* found = Find(self.profile, op);
    const Answer* answer = found != nullptr ? &found->answer : &success;
    if (self.count < kCacheSize) self.cache[self.count++] = Cached{op, answer};
    return *answer;
}

bool QuietMessage(int32_t sqlcode, std::string* message) {
    for (const Sticky& sticky : stickies) {
        if (sticky.answer.sqlcode == sqlcode && sticky.answer.hasMessage) {
            *message = sticky.answer.message;
            return true;
        }
    }
    return false;
}

}  // namespace qordouble

using namespace qordouble;

extern "C" {

QOR_DOUBLE_EXPORT void QorQuiet(int on) {
    quiet = on != 0;
    if (!on) {
        ++generation;
        sharedCount = 0;
        profilesInUse = false;
        stickies.clear();
    }
}

QOR_DOUBLE_EXPORT void QorStick(int profile, const char* op, int32_t sqlcode, int32_t returnValue,
                                const char* message) {
    Answer& answer = StickyFor(profile, op);
    answer.sqlcode = sqlcode;
    answer.returnValue = returnValue;
    answer.hasMessage = message != nullptr;
    answer.message = message != nullptr ? message : "";
}

QOR_DOUBLE_EXPORT void QorStickValue(int profile, const char* op, int64_t value) {
    Answer& answer = StickyFor(profile, op);
    answer.hasValue = true;
    answer.value = value;
}

QOR_DOUBLE_EXPORT void QorStickData(int profile, const char* op, const void* data, size_t size) {
    StickyFor(profile, op).data.assign(static_cast<const char*>(data), size);
}

QOR_DOUBLE_EXPORT void QorUseProfile(int profile) {
    if (profile != 0) profilesInUse = true;
    state.profile = profile;
    state.generation = 0;
}

}  // extern "C"
