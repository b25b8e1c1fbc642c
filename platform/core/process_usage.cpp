/*
 * Samples one /proc file per call into a stack buffer and parses it in place through string views,
 * which stay valid only as long as that buffer. The public functions share readFile for the bytes
 * and takeNumber for the digits; field adds a line lookup for keyed files. A failed open, read or
 * parse comes back as nullopt, so a caller can tell it from a real zero.
 */
#include "platform/core/process_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace ProcessUsage {

namespace {

// These files are small; a fixed buffer keeps sampling free of allocation.
using Buffer = std::array<char, 4096>;

std::optional<std::string_view> readFile(std::string_view procSelf, std::string_view name, Buffer &buffer)
{
    std::array<char, 512> path {};
    // The 2 covers the slash and the closing NUL, which the zero-filled array supplies.
    if (procSelf.size() + name.size() + 2 > path.size())
        return std::nullopt;
    auto end = std::copy(procSelf.begin(), procSelf.end(), path.begin());
    *end++ = '/';
    std::copy(name.begin(), name.end(), end);

    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::size_t length = 0;
    // One read may return only part of the file, so this repeats until read reports the end with
    // 0.
    while (length < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        length += std::size_t(got);
    }
    ::close(fd);
    if (length == buffer.size()) // larger than any real one: not the file we know
        return std::nullopt;
    return std::string_view(buffer.data(), length);
}

// The unsigned number at the front of `text`, after blanks; `text` moves past it.
std::optional<std::uint64_t> takeNumber(std::string_view &text)
{
    // from_chars skips no blanks itself; it also fails on a number beyond 64 bits.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return value;
}

std::optional<std::uint64_t> field(std::string_view text, std::string_view key)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, lineEnd - at);
        // Matching from the line's start keeps write_bytes from picking up cancelled_write_bytes.
        if (line.starts_with(key) && line.substr(key.size()).starts_with(':')) {
            line.remove_prefix(key.size() + 1);
            return takeNumber(line);
        }
        at = lineEnd + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> cpuSeconds(std::string_view procSelf)
{
    Buffer buffer;
    const auto text = readFile(procSelf, "stat", buffer);
    if (!text)
        return std::nullopt;
    // "pid (comm) state ppid ...": the name may hold blanks and ')', so count
    // fields from the last ')'. utime and stime are fields 14 and 15.
    const std::size_t close = text->rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text->substr(close + 1);
    // rest begins at the blank before field 3. Each turn moves it to the next blank, searching
    // from 1 to step over the current one, so 11 turns leave it before field 14.
    for (int skipped = 0; skipped < 11; ++skipped) {
        const std::size_t blank = rest.find(' ', 1);
        if (blank == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(blank);
    }
    const auto user = takeNumber(rest);
    const auto system = takeNumber(rest);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!user || !system || ticksPerSecond <= 0)
        return std::nullopt;
    // For example, 250 user and 50 system ticks at 100 per second give 3.0.
    return double(*user + *system) / double(ticksPerSecond);
}

std::optional<std::uint64_t> memoryFootprint(std::string_view procSelf)
{
    Buffer buffer;
    auto text = readFile(procSelf, "statm", buffer);
    if (!text)
        return std::nullopt;
    // Read only to move past the first column.
    const auto size = takeNumber(*text);
    const auto resident = takeNumber(*text);
    const auto shared = takeNumber(*text);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!size || !resident || !shared || pageSize <= 0)
        return std::nullopt;
    // statm counts pages: 1000 resident and 400 shared at 4096 bytes give 600 * 4096 = 2457600.
    // The test keeps the unsigned subtraction from wrapping.
    return (*resident > *shared ? *resident - *shared : 0) * std::uint64_t(pageSize);
}

std::optional<std::uint64_t> diskBytes(std::string_view procSelf)
{
    Buffer buffer;
    const auto text = readFile(procSelf, "io", buffer);
    if (!text)
        return std::nullopt;
    const auto read = field(*text, "read_bytes");
    const auto written = field(*text, "write_bytes");
    if (!read || !written)
        return std::nullopt;
    return *read + *written;
}

} // namespace ProcessUsage
