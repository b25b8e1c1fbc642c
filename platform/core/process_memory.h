#pragma once

// How the process's memory is backed.
namespace ProcessMemory {

// Keeps the process on ordinary 4 KiB pages. libx264 asks for transparent
// huge pages for its large picture buffers, which rounds each one up to
// 2 MiB steps and holds tens of MiB that the buffer's memory bound cannot
// account for; the replay buffer's own data gains nothing from them.
// Inherited by child processes. False when the kernel refuses.
bool avoidHugePages();

// Hands memory the allocator keeps after frees back to the system. Large
// short-lived buffers (a player's decoded pictures, its video surfaces)
// raise glibc's mmap threshold, so later ones come from the heap and their
// pages stay resident after they are freed until the heap is trimmed.
void releaseFreedMemory();

} // namespace ProcessMemory
