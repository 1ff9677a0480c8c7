// Counts heap allocations made by the calling thread while a scope is open.
#pragma once

#include <cstddef>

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

} // namespace testing_support
