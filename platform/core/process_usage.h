#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The running process's own use of the machine, read from /proc. Each call
// reads one small file; none when it cannot be read or parsed. Any thread.
// `procSelf` is the process's /proc folder.
namespace ProcessUsage {

// User plus system CPU time of all its threads, ended ones included, in
// seconds (clock-tick resolution).
std::optional<double> cpuSeconds(std::string_view procSelf = "/proc/self");

// Memory that is the process's own: resident pages not shared with files or
// other processes (resident minus shared of statm), in bytes.
std::optional<std::uint64_t> memoryFootprint(std::string_view procSelf = "/proc/self");

// Bytes the process made the storage read and write (read_bytes plus
// write_bytes of io): what reached the disk, not what passed through caches.
std::optional<std::uint64_t> diskBytes(std::string_view procSelf = "/proc/self");

} // namespace ProcessUsage
