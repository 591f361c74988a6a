// Room for long texts in memory the kernel may map in 2 MB pages.
#pragma once

#include <cstddef>
#include <string>

namespace orvane_desktop::text {

// Makes `buffer` hold room for at least `capacity` bytes, keeping what it holds. Every fresh
// page of memory costs a fault, and a text of megabytes in 4 kB pages costs thousands of them,
// more than reading or writing it; room of 8 MB and more is therefore asked for in whole 2 MB
// pages with the advice that the kernel map it so. Smaller room is reserved plainly.
void reserve_room(std::string& buffer, std::size_t capacity);

// The same for room that is about to be written whole at once (a file of known size read into
// it): large room then has its pages made in one go rather than one fault at a time.
void reserve_room_to_fill(std::string& buffer, std::size_t capacity);

}  // namespace orvane_desktop::text
