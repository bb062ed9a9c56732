#include "platform/machine/workers/fetch.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>

#include "platform/machine/names/prefetch.h"
#include "platform/machine/workers/tuning.h"

void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    for (std::size_t k = from; k < to; ++k) {
        if (k + prefetch_distance < batch.count) {
            prefetch(batch.host_names + batch.order[k + prefetch_distance]);
        }
        const std::size_t place = meta_place(k);
        fetch_entry_meta(batch, batch.host_names + batch.order[k], path, batch.meta[place]);
        batch.ready[place].store(fetched_tag(k), std::memory_order_release);
        batch.ready[place].notify_one();
    }
}

bool worker_fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    try {
        fetch_range(batch, from, to, path);
        return true;
    } catch (const std::bad_alloc&) {
        for (std::size_t k = from; k < to; ++k) {
            std::atomic<std::uint32_t>& ready = batch.ready[meta_place(k)];
            if (ready.load(std::memory_order_relaxed) == fetched_tag(k)) continue;
            ready.store(given_back_tag(k), std::memory_order_release);
            ready.notify_one();
        }
        return false;
    }
}

bool claim_entries(MetaBatch& batch, std::size_t most, std::size_t& from, std::size_t& to) {
    std::size_t k = batch.next.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t end = std::min(k + most, claimable_end(batch));
        if (k >= end) return false;
        if (batch.next.compare_exchange_weak(k, end, std::memory_order_relaxed)) {
            from = k;
            to = end;
            return true;
        }
    }
}

ClaimAnswer claim_or_wait(MetaBatch& batch, std::size_t most, std::size_t& from, std::size_t& to,
                          const std::atomic<bool>& leave) {
    for (;;) {
        if (claim_entries(batch, most, from, to)) return ClaimAnswer::claimed;
        const std::size_t next = batch.next.load(std::memory_order_relaxed);
        if (next >= batch.count) return ClaimAnswer::none_left;
        // The window is full. The worker sleeps until the search has handed
        // out a share of it, not each entry: each wake-up costs the search a
        // system call, and a worker spinning meanwhile takes a processor the
        // search may need. What is left fetched keeps the search going while
        // the workers wake.
        const std::size_t span = std::min(batch.capacity, batch.count);
        const auto wanted = static_cast<std::uint32_t>(next - span + span / room_share);
        batch.wake_kept.store(wanted, std::memory_order_relaxed);
        // The count before the looks, and the waker's words before its look
        // at the count; the waker changes the word slept on before it wakes,
        // so that a wake-up between the looks and the sleep is not lost.
        batch.room_sleepers.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t turn = batch.room_turn.load(std::memory_order_seq_cst);
            if (batch.kept.load(std::memory_order_seq_cst) >= wanted ||
                leave.load(std::memory_order_seq_cst)) {
                break;
            }
            syscall(SYS_futex, reinterpret_cast<const int*>(&batch.room_turn), FUTEX_WAIT_PRIVATE,
                    static_cast<int>(turn), nullptr, nullptr, 0);
        }
        batch.room_sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (leave.load(std::memory_order_relaxed)) return ClaimAnswer::none_left;
    }
}

void move_window(MetaBatch& batch, std::size_t kept) {
    record_directories(batch, kept);
    open_window(batch, kept, room_wakes);
}

void open_window(MetaBatch& batch, std::size_t kept, int wakes) {
    batch.kept.store(static_cast<std::uint32_t>(kept), std::memory_order_seq_cst);
    if (batch.room_sleepers.load(std::memory_order_seq_cst) > 0 &&
        kept >= batch.wake_kept.load(std::memory_order_relaxed)) {
        batch.room_turn.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<const int*>(&batch.room_turn), FUTEX_WAKE_PRIVATE,
                wakes, nullptr, nullptr, 0);
    }
}

void wake_room_sleepers(MetaBatch& batch) {
    if (batch.room_sleepers.load(std::memory_order_seq_cst) == 0) return;
    batch.room_turn.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, reinterpret_cast<const int*>(&batch.room_turn), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}
