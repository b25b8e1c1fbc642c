/*
 * Puts one callback in front of libav's logging, which drops a message, leaves it to libav's
 * default output or hands it to the program's sink as whole lines. forward() demotes messages from
 * a probing thread, then looks for a sink; passOn() assembles the text when there is one. The sink
 * is shared by all threads through an atomic, while probe depth and unfinished lines belong to
 * each thread.
 */
#include "platform/media/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A depth, not a flag, so that the end of a nested scope leaves the outer one in force. A scope
// must end on the thread that began it.
thread_local int probeDepth = 0;
std::atomic<LibavLog::Sink> sink {nullptr};

LibavLog::Severity severityOf(int level)
{
    // libav's levels fall as gravity rises, hence `<=`.
    if (level <= AV_LOG_FATAL)
        return LibavLog::Severity::warning;
    if (level <= AV_LOG_ERROR)
        return LibavLog::Severity::info;
    return LibavLog::Severity::debug;
}

LibavLog::Origin originOf(void *context)
{
    // A libav logging context starts with a pointer to its AVClass, so the first pointer in it is
    // read.
    const AVClass *type = context ? *static_cast<const AVClass *const *>(context) : nullptr;
    if (!type)
        return LibavLog::Origin::codec;
    switch (type->get_category ? type->get_category(context) : type->category) {
    case AV_CLASS_CATEGORY_INPUT:
    case AV_CLASS_CATEGORY_OUTPUT:
    case AV_CLASS_CATEGORY_MUXER:
    case AV_CLASS_CATEGORY_DEMUXER:
        return LibavLog::Origin::file;
    default:
        return LibavLog::Origin::codec;
    }
}

// libav builds a line from several calls (the prefix is printed only at the
// start of one), and codec threads log side by side: each thread keeps its
// own unfinished line.
void passOn(LibavLog::Sink to, void *context, int level, const char *format, va_list arguments)
{
    thread_local std::string pending;
    thread_local int printPrefix = 1;

    // The first formatting call updates printPrefix; a second one must start from the old value to
    // produce the same text.
    const int prefixBefore = printPrefix;
    char text[1024];
    va_list copy;
    // Formatting uses up a va_list, and `arguments` may be needed again below.
    va_copy(copy, arguments);
    const int length = av_log_format_line2(context, level, format, copy, text, sizeof text, &printPrefix);
    va_end(copy);
    if (length < 0)
        return;
    // The length leaves out the terminator, so 1023 characters fit and 1024 do not.
    if (std::size_t(length) < sizeof text) {
        pending.append(text, std::size_t(length));
    } else {
        std::vector<char> longer(std::size_t(length) + 1);
        int prefixAgain = prefixBefore;
        av_log_format_line2(context, level, format, arguments, longer.data(), int(longer.size()), &prefixAgain);
        pending.append(longer.data(), std::size_t(length));
    }

    std::size_t start = 0;
    // With "a\nb\nc" pending, "a" and "b" go out and "c" waits for a later call. Each line is a
    // view into `pending`, valid during the sink's call, and takes the level of the message that
    // completed it.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(pending.data() + start, end - start);
        if (!line.empty())
            to(severityOf(level), originOf(context), line);
    }
    pending.erase(0, start);
}

void forward(void *context, int level, const char *format, va_list arguments)
{
    // The bits above the level's byte are a colour hint for standard error.
    const int tint = level & ~0xff;
    level &= 0xff;
    // An error (16) becomes verbose (40), which the default level of info (32) filters out.
    if (probeDepth > 0 && level < AV_LOG_VERBOSE)
        level = AV_LOG_VERBOSE;
    const LibavLog::Sink to = sink.load(std::memory_order_acquire);
    // The default callback applies the level limit itself, so the check below serves the sink
    // alone.
    if (!to)
        return av_log_default_callback(context, level | tint, format, arguments);
    if (level > av_log_get_level())
        return;
    passOn(to, context, level, format, arguments);
}

void installOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forward); });
}

} // namespace

namespace LibavLog {

ProbeScope::ProbeScope()
{
    installOnce();
    ++probeDepth;
}

ProbeScope::~ProbeScope()
{
    --probeDepth;
}

void routeTo(Sink to)
{
    // Stored before the callback is installed, so the first message forwarded after installation
    // already finds the sink.
    sink.store(to, std::memory_order_release);
    installOnce();
}

} // namespace LibavLog
