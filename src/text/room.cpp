#include "text/room.h"

#include <sys/mman.h>

#include <cstdint>

namespace orvane_desktop::text {

namespace {

constexpr std::uintptr_t LARGE_PAGE = 2 << 20;
// What the allocator adds to a request, at most, before it maps it.
constexpr std::size_t ALLOCATOR_SLACK = 64;

}  // namespace

// The room is asked for as whole 2 MB pages less the allocator's own few bytes, which the
// kernel then places on a 2 MB boundary, so that all of it can be mapped so rather than the
// part between the first and the last boundary it spans. Measured with bench/runtime-lines on
// 8 cores: a 16 MB line took 49 ms with the advice and 216 ms without, a 32 MB line 242 ms and
// 659 ms, where a plain relay of the same bytes took 74 ms and 200 ms; with
// bench/conversation-store, a save into a conversation of 20,000 messages (12 MB), which reads the
// file and writes it again, took 82 ms without and 38 ms with it (writing the bytes with fsync: 16
// ms).
void reserve_room(std::string& buffer, std::size_t capacity) {
    if (capacity <= buffer.capacity()) return;
    if (capacity < 4 * LARGE_PAGE) return buffer.reserve(capacity);
    std::size_t pages = (capacity + ALLOCATOR_SLACK + LARGE_PAGE - 1) / LARGE_PAGE;
    std::string grown;
    // std::string asks for one byte more than its capacity, for the terminating NUL.
    grown.reserve(pages * LARGE_PAGE - ALLOCATOR_SLACK - 1);
    auto start = reinterpret_cast<std::uintptr_t>(grown.data());
    auto base = start & ~(LARGE_PAGE - 1);
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    if (start - base <= ALLOCATOR_SLACK) {
        // Placed on a boundary: the pages from it are this room's own mapping.
        begin = base;
        end = base + pages * LARGE_PAGE;
    } else {
        begin = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
        end = (start + grown.capacity()) & ~(LARGE_PAGE - 1);
    }
    // Only advice: without it the room is the same, in small pages.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    grown.append(buffer);
    buffer.swap(grown);
}

// Under a hypervisor every fault is a costly exit: a load of a conversation of 20,000 messages
// (12 MB) read into room whose edges, off the 2 MB boundaries, came in 4 kB pages took 520
// faults and 22 ms of CPU; with its pages made beforehand, 9 faults and 18 ms.
void reserve_room_to_fill(std::string& buffer, std::size_t capacity) {
    reserve_room(buffer, capacity);
#ifdef MADV_POPULATE_WRITE
    if (capacity < 4 * LARGE_PAGE) return;
    constexpr std::uintptr_t PAGE = 4096;
    auto first =
        (reinterpret_cast<std::uintptr_t>(buffer.data() + buffer.size()) + PAGE - 1) & ~(PAGE - 1);
    auto last = reinterpret_cast<std::uintptr_t>(buffer.data() + capacity) & ~(PAGE - 1);
    // Only advice: a kernel without it faults the pages in as they are written.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace orvane_desktop::text
