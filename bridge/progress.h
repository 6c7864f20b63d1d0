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
#include <stdint.h>

const char kProgressVariable[] = "ZEL_PROGRESS_HANDLE";
const uint32_t kProgressMagic = 0x5A50524Cu;   // set by the service; anything else is not ours
const int kProgressSlots = 64;

struct ProgressRecord {
    uint32_t magic;
    uint32_t slots;                  // kProgressSlots
    volatile int32_t starts;         // natives started
    volatile int32_t returns;        // natives returned
    // The start number of each call inside a native now; 0: free. A call
    // finds no free slot only with more than kProgressSlots natives running
    // at once: it still counts in starts and returns.
    volatile int32_t calls[kProgressSlots];
};

// Where the natives record; null when there is nothing to record into. Set
// once, when the library is loaded, before any native runs.
extern "C" ProgressRecord* ZelProgress;

// Records a native's start and, when the scope ends, its return: two
// interlocked operations and two stores; no lock, no call, nothing that waits.
class ProgressMark {
public:
    ProgressMark() : slot_(-1) {
        ProgressRecord* record = ZelProgress;
        if (record == nullptr) return;
        int32_t number = __atomic_add_fetch(&record->starts, 1, __ATOMIC_SEQ_CST);
        if (number == 0) number = 1;   // 0 marks a free slot; the count wraps after 2^32 calls
        for (int i = 0; i < kProgressSlots; ++i) {
            int at = static_cast<int>(static_cast<uint32_t>(number + i) % kProgressSlots);
            int32_t expected = 0;
            if (__atomic_compare_exchange_n(&record->calls[at], &expected, number, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
                slot_ = at;
                break;
            }
        }
    }
    ~ProgressMark() {
        ProgressRecord* record = ZelProgress;
        if (record == nullptr) return;
        if (slot_ >= 0) __atomic_store_n(&record->calls[slot_], 0, __ATOMIC_RELEASE);
        // Not interlocked: the check only asks whether the count changed, and
        // two returns at the same moment change it even if one is lost.
        __atomic_store_n(&record->returns, __atomic_load_n(&record->returns, __ATOMIC_RELAXED) + 1,
                         __ATOMIC_RELEASE);
    }
    ProgressMark(const ProgressMark&) = delete;
    ProgressMark& operator=(const ProgressMark&) = delete;
private:
    int slot_;
};
