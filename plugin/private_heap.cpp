#include "plugin/private_heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "redirect/rw_spin_lock.h"

namespace {

// Plain data: made once, never destroyed.
std::atomic<HANDLE> heap{nullptr};
// The heap takes no lock of its own (HEAP_NO_SERIALIZE): a heap's lock is a
// critical section, which under Wine waits and wakes through the process-wide
// wait-on-address table whose queue locks a killed thread can leave taken.
// Ready before any constructor runs, since any of them may allocate.
constinit RwSpinLock heap_lock;

void* allocate(std::size_t size) noexcept {
    const HANDLE h = private_heap();
    if (h == nullptr) return nullptr;
    const std::lock_guard guard(heap_lock);
    return HeapAlloc(h, HEAP_NO_SERIALIZE, size == 0 ? 1 : size);
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    const std::lock_guard guard(heap_lock);
    HeapFree(private_heap(), HEAP_NO_SERIALIZE, p);
}

// Over-aligned blocks: the heap's own block, with its address kept just
// below the aligned one.
void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
    const auto alignment = static_cast<std::size_t>(align);
    const std::size_t extra = alignment + sizeof(void*);
    if (size > SIZE_MAX - extra) return nullptr;
    void* block = allocate(size + extra);
    if (block == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::uintptr_t aligned = (start + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = block;
    return reinterpret_cast<void*>(aligned);
}

void release_aligned(void* p) noexcept {
    if (p != nullptr) release(static_cast<void**>(p)[-1]);
}

// operator new's contract: call the new-handler until it gives memory or
// there is none, then throw.
void* allocate_or_throw(std::size_t size) {
    for (;;) {
        if (void* p = allocate(size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t align) {
    for (;;) {
        if (void* p = allocate_aligned(size, align)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

HANDLE private_heap() {
    HANDLE h = heap.load(std::memory_order_acquire);
    if (h != nullptr) return h;
    const HANDLE made = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    if (made == nullptr) return nullptr;
    if (heap.compare_exchange_strong(h, made, std::memory_order_acq_rel)) return made;
    HeapDestroy(made);  // another thread's came first, and this one holds nothing
    return h;
}

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned_or_throw(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned_or_throw(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
