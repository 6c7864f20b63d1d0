// The natives' progress, for the service's check that the monitor is not
// stuck. The service makes one small shared section per launch of the monitor
// and hands it over as an inherited handle whose value is in the environment
// variable below; zellib maps it when it is loaded. Without that handle (the
// host build, a JVM started by hand) nothing is recorded.
//
// The layout is what ZelService reads (service/progress.h keeps the same
// one): fixed-width fields only, so that a 32-bit monitor and a 64-bit
// service, or the other way round, agree on it.
#pragma once
#include <stddef.h>
#include <stdint.h>

const char kProgressVariable[] = "ZEL_PROGRESS_HANDLE";
const uint32_t kProgressMagic = 0x5A50524Cu;   // set by the service; anything else is not ours
const int kProgressSlots = 64;

struct ProgressRecord {
    uint32_t magic;
    uint32_t slots;                  // kProgressSlots
    // Unsigned: each count wraps after 2^32 calls, and nothing signed can
    // overflow on the way.
    volatile uint32_t starts;        // natives started
    volatile uint32_t returns;       // natives returned
    // The start number of each call inside a native now; 0: free. A call
    // finds no free slot only with more than kProgressSlots natives running
    // at once: it still counts in starts and returns.
    volatile uint32_t calls[kProgressSlots];
    // The id of the thread that holds each slot, so that the service's entry
    // names the thread of a stuck call. Written once the slot is taken: the
    // service reads it only of a call that has been there for seconds.
    volatile uint32_t threads[kProgressSlots];
};

// What the service reads, whatever either side's word size.
static_assert(offsetof(ProgressRecord, magic) == 0, "progress record layout");
static_assert(offsetof(ProgressRecord, slots) == 4, "progress record layout");
static_assert(offsetof(ProgressRecord, starts) == 8, "progress record layout");
static_assert(offsetof(ProgressRecord, returns) == 12, "progress record layout");
static_assert(offsetof(ProgressRecord, calls) == 16, "progress record layout");
static_assert(offsetof(ProgressRecord, threads) == 16 + 4 * kProgressSlots, "progress record layout");
static_assert(sizeof(ProgressRecord) == 528, "progress record layout");

// Where the natives record; null when there is nothing to record into. Set
// once, when the library is loaded, before any native runs.
extern "C" ProgressRecord* ZelProgress;

// The calling thread's id (GetCurrentThreadId); 0 where there is none.
uint32_t ProgressThreadId();

// Records a native's start and, when the scope ends, its return: two
// interlocked operations and three stores; no lock, nothing that waits.
class ProgressMark {
public:
    ProgressMark() : slot_(-1) {
        ProgressRecord* record = ZelProgress;
        if (record == nullptr) return;
        uint32_t count = __atomic_add_fetch(&record->starts, 1u, __ATOMIC_SEQ_CST);
        if (count == 0) count = 1;   // 0 marks a free slot
        for (uint32_t i = 0; i < static_cast<uint32_t>(kProgressSlots); ++i) {
            int at = static_cast<int>((count + i) % static_cast<uint32_t>(kProgressSlots));
            uint32_t expected = 0;
            if (__atomic_compare_exchange_n(&record->calls[at], &expected, count, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
                slot_ = at;
                __atomic_store_n(&record->threads[at], ProgressThreadId(), __ATOMIC_RELEASE);
                break;
            }
        }
    }
    ~ProgressMark() {
        ProgressRecord* record = ZelProgress;
        if (record == nullptr) return;
        if (slot_ >= 0) __atomic_store_n(&record->calls[slot_], 0u, __ATOMIC_RELEASE);
        // Not interlocked: the check only asks whether the count changed, and
        // two returns at the same moment change it even if one is lost.
        __atomic_store_n(&record->returns, __atomic_load_n(&record->returns, __ATOMIC_RELAXED) + 1u,
                         __ATOMIC_RELEASE);
    }
    ProgressMark(const ProgressMark&) = delete;
    ProgressMark& operator=(const ProgressMark&) = delete;
private:
    int slot_;
};
