#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t whole_pages(std::size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

} // namespace

void give_back_free_memory()
{
    ::malloc_trim(0);
}

// One mapping a huge page larger than asked, cut to the aligned part.
void* alloc_huge(std::size_t bytes)
{
    if (bytes == 0) bytes = 1;
    const std::size_t size = whole_pages(bytes);
    if (size < bytes) return nullptr;
    void* p = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (start > at) ::munmap(p, start - at);
    if (const std::uintptr_t end = at + size + HUGE_PAGE; end > start + size)
        ::munmap(reinterpret_cast<void*>(start + size), end - (start + size));
    // Only advice: without huge pages the memory works the same.
    (void)::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void free_huge(void* p, std::size_t bytes)
{
    if (p) ::munmap(p, whole_pages(bytes == 0 ? 1 : bytes));
}

} // namespace platform
