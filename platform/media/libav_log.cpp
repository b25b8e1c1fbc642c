#include "platform/media/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace {

thread_local int probeDepth = 0;

void forward(void *context, int level, const char *format, va_list arguments)
{
    if (probeDepth > 0 && level < AV_LOG_VERBOSE)
        level = AV_LOG_VERBOSE;
    av_log_default_callback(context, level, format, arguments);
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

} // namespace LibavLog
