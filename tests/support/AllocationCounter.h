// Counts heap allocations made by the calling thread while a scope is open, or looks at the world
// at the moment of one.
#pragma once

#include <cstddef>
#include <functional>

namespace testing_support
{

class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();

    std::size_t count() const noexcept;

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;
};

// Calls `onAllocation` at each heap allocation the calling thread makes while the scope is open
// (allocations made by the callback itself do not call it again). Lets a test stop an operation
// at a point inside it, say to see whether it holds a lock there.
class AllocationHook
{
public:
    explicit AllocationHook (std::function<void()> onAllocation);
    ~AllocationHook();

    AllocationHook (const AllocationHook&) = delete;
    AllocationHook& operator= (const AllocationHook&) = delete;

private:
    std::function<void()> callback;
};

} // namespace testing_support
