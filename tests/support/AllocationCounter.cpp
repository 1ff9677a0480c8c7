// A replaced global operator new that counts, or calls a hook, only on threads that asked for it.
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so a scope or hook on one thread never sees allocations made on another thread.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// Points at the callback member of the AllocationHook alive on this thread, or null when there is
// none.
thread_local std::function<void()>* hook = nullptr;
// Set while the callback runs, so any allocation the callback makes does not call it again.
thread_local bool inHook = false;

void noteAllocation()
{
    if (counting)
        ++allocations;

    if (hook != nullptr && ! inHook)
    {
        inHook = true;
        (*hook)();
        inHook = false;
    }
}

void* allocate (std::size_t size)
{
    noteAllocation();

    // malloc(0) may return null, which would be taken as failure and thrown as bad_alloc; asking
    // for one byte avoids that.
    if (size == 0)
        size = 1;

    if (auto* p = std::malloc (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at 64-byte alignment become 128, and a size of zero becomes one alignment unit.
    const auto rounded = (size + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc thrown by allocate into a null return.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// Every form hands back to free, which releases memory from both malloc and aligned_alloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testing_support
{

AllocationScope::AllocationScope()
{
    // Resets the count, so count() reports only the allocations made on this thread since this
    // scope opened.
    allocations = 0;
    counting = true;
}

AllocationScope::~AllocationScope()
{
    counting = false;
}

std::size_t AllocationScope::count() const noexcept
{
    return allocations;
}

AllocationHook::AllocationHook (std::function<void()> onAllocation) : callback (std::move (onAllocation))
{
    // The hook keeps the address of its own member, so copying is deleted; a later hook on the
    // same thread replaces this pointer, and either destructor clears it.
    hook = &callback;
}

AllocationHook::~AllocationHook()
{
    hook = nullptr;
}

} // namespace testing_support
