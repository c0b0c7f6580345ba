#pragma once
// An allocator for the small shared blocks each received message needs (its record, its body's
// holder): freed blocks wait in a list of the freeing thread and are taken again by the next
// allocation of the same size there, so a message made and dropped on the main thread costs no trip
// through the general allocator. A body array let go of there is kept too, with its capacity, for the
// next body (SpareArray). Anything may be freed on any thread: only a thread that allocates through
// the cache keeps what it frees, others give it back to the heap at once.
// Under AddressSanitizer everything goes to the general allocator, so use-after-free stays visible.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace netclient {

namespace detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCacheBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kCacheBlocks = false;
#else
inline constexpr bool kCacheBlocks = true;
#endif
#else
inline constexpr bool kCacheBlocks = true;
#endif

// ThreadSanitizer does not see the fence SoleOwner relies on, so there a block is never refilled.
#if defined(__SANITIZE_THREAD__)
#define NETCLIENT_REFILL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NETCLIENT_REFILL_BLOCKS 0
#endif
#endif
#ifndef NETCLIENT_REFILL_BLOCKS
#define NETCLIENT_REFILL_BLOCKS 1
#endif

// Blocks of one size kept by one thread. Trivially destructible, so it is still usable while the
// thread's other thread-locals are destroyed; the Drain object empties it at thread exit and closes it.
template <size_t Size, size_t Align>
struct BlockList {
    struct Free {
        Free* next;
    };
    static constexpr size_t kKept = 4096;  // per thread and size (a garbage-collection burst); more goes back to the heap

    static BlockList& Mine() {
        static thread_local BlockList list;
        return list;
    }

    void* Take() {
        if (!used) {
            // The thread's first allocation here: from now on it keeps what it frees, until it ends.
            static thread_local Drain drain;
            (void)drain;
            used = true;
        }
        if (Free* f = head) {
            head = f->next;
            --count;
            return f;
        }
        return ::operator new(Size, std::align_val_t{Align});
    }
    void Give(void* p) {
        if (used && !closed && count < kKept) {
            head = new (p) Free{head};
            ++count;
            return;
        }
        ::operator delete(p, std::align_val_t{Align});
    }

    struct Drain {
        ~Drain() {
            BlockList& list = Mine();
            list.closed = true;
            while (Free* f = list.head) {
                list.head = f->next;
                ::operator delete(f, std::align_val_t{Align});
            }
            list.count = 0;
        }
    };

    Free* head = nullptr;
    size_t count = 0;
    bool used = false;  // this thread allocates here, so what it frees is worth keeping
    bool closed = false;
};

// Body arrays kept by one thread, in storage of their own; built like BlockList.
struct SpareArrays {
    using Array = std::vector<uint8_t>;
    static constexpr size_t kKept = 1024;
    static constexpr size_t kLargest = 4096;  // larger arrays go back to the heap

    static SpareArrays& Mine() {
        static thread_local SpareArrays spares;
        return spares;
    }

    Array Take() {
        if (!used) {
            static thread_local Drain drain;
            (void)drain;
            used = true;
        }
        if (count == 0) return {};
        Array& last = slots[--count];
        Array taken = std::move(last);
        last.~Array();
        return taken;
    }
    void Give(Array& array) noexcept {
        if (!used || closed || count == kKept || array.capacity() == 0 || array.capacity() > kLargest) return;
        if (!slots) {
            slots = static_cast<Array*>(::operator new(kKept * sizeof(Array), std::nothrow));
            if (!slots) return;
        }
        new (&slots[count++]) Array(std::move(array));
    }

    struct Drain {
        ~Drain() {
            SpareArrays& spares = Mine();
            spares.closed = true;
            while (spares.count > 0) spares.slots[--spares.count].~Array();
            ::operator delete(spares.slots);
            spares.slots = nullptr;
        }
    };

    Array* slots = nullptr;
    size_t count = 0;
    bool used = false;
    bool closed = false;
};

}  // namespace detail

// An empty array for a body, with the capacity of one let go of on this thread when there is one.
inline std::vector<uint8_t> SpareArray() {
    if constexpr (!detail::kCacheBlocks) return {};
    return detail::SpareArrays::Mine().Take();
}

// A body array larger than this is not kept or refilled: it goes back to the heap.
inline constexpr size_t kLargestReusedBody = detail::SpareArrays::kLargest;

// True when p is the only owner of its object (and none is watching it through a weak_ptr, which
// this code never makes), so the object can be filled again instead of freed and made anew. The last
// other owner may have let go on another thread: the fence orders its release before what follows.
template <typename T>
bool SoleOwner(const std::shared_ptr<T>& p) {
#if NETCLIENT_REFILL_BLOCKS
    if (!p || p.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
#else
    (void)p;
    return false;
#endif
}

template <typename T>
class BlockCache {
public:
    using value_type = T;
    BlockCache() = default;
    template <typename U>
    BlockCache(const BlockCache<U>&) noexcept {}

    T* allocate(size_t n) {
        if (!detail::kCacheBlocks || n != 1) return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign}));
        return static_cast<T*>(List().Take());
    }
    void deallocate(T* p, size_t n) noexcept {
        if (!detail::kCacheBlocks || n != 1) return ::operator delete(p, std::align_val_t{kAlign});
        List().Give(p);
    }

    // A body array held in a block is kept for the next body rather than freed.
    template <typename U>
    void destroy(U* p) noexcept {
        if constexpr (detail::kCacheBlocks && std::is_same_v<U, std::vector<uint8_t>>) detail::SpareArrays::Mine().Give(*p);
        p->~U();
    }

    template <typename U>
    bool operator==(const BlockCache<U>&) const noexcept {
        return true;
    }

private:
    static constexpr size_t kAlign = alignof(T) < sizeof(void*) ? sizeof(void*) : alignof(T);
    static constexpr size_t kSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
    static detail::BlockList<kSize, kAlign>& List() { return detail::BlockList<kSize, kAlign>::Mine(); }
};

}  // namespace netclient
