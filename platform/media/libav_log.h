#pragma once

// libav's own messages. Probing for a hardware encoder that this computer
// lacks makes libav report errors ("Cannot load libcuda.so.1"); those are
// expected, so while a ProbeScope lives on a thread, that thread's libav
// messages are passed on only at libav's verbose level. Everything else goes
// to libav's usual output, under whatever level the program set
// (av_log_set_level), so the diagnostic modes' silence still holds.
namespace LibavLog {

class ProbeScope final
{
public:
    ProbeScope();
    ~ProbeScope();

    ProbeScope(const ProbeScope &) = delete;
    ProbeScope &operator=(const ProbeScope &) = delete;
};

} // namespace LibavLog
