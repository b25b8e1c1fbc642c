#pragma once

#include <string_view>

// libav's own messages. Probing for a hardware encoder that this computer
// lacks makes libav report errors ("Cannot load libcuda.so.1"); those are
// expected, so while a ProbeScope lives on a thread, that thread's libav
// messages are passed on only at libav's verbose level. Messages beyond the
// level the program set (av_log_set_level) are dropped, so the diagnostic
// modes' silence still holds. Where they go: libav's usual output (standard
// error), or the program's own log once it routes them there.
namespace LibavLog {

class ProbeScope final
{
public:
    ProbeScope();
    ~ProbeScope();

    ProbeScope(const ProbeScope &) = delete;
    ProbeScope &operator=(const ProbeScope &) = delete;
};

// How much a message matters to the program. libav's panic and fatal
// messages are warnings, its errors information (the caller reports a
// failure itself), everything milder (an encoder's remarks about forced
// frame types, a muxer's progress) debugging detail.
enum class Severity { debug, info, warning };

// What spoke: codecs and devices, or file formats and their I/O.
enum class Origin { codec, file };

// Receives one whole line (libav's "[name @ address] " prefix kept, no line
// feed) on whichever thread libav logged it, codec threads included.
using Sink = void (*)(Severity severity, Origin origin, std::string_view line);

// From now on every libav message goes to `sink` instead of standard error;
// nullptr gives them back to standard error.
void routeTo(Sink sink);

} // namespace LibavLog
