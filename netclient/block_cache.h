#pragma once
// An allocator for the small shared blocks each received message needs (its record, its body's
// holder): freed blocks wait in a short list of the freeing thread and are taken again by the next
// allocation of the same size there, so a message made and dropped on the main thread costs no trip
// through the general allocator. A block may be freed on any thread; it then serves that thread.
// Under AddressSanitizer every block goes to the general allocator, so use-after-free stays visible.

#include <cstddef>
#include <new>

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
        static thread_local Drain drain;
        (void)drain;
        return list;
    }

    void* Take() {
        if (Free* f = head) {
            head = f->next;
            --count;
            return f;
        }
        return ::operator new(Size, std::align_val_t{Align});
    }
    void Give(void* p) {
        if (!closed && count < kKept) {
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
    bool closed = false;
};

}  // namespace detail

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
