#pragma once

#include <QString>

#include <utility>

// Why the PulseAudio layer could not list devices or record, with the text
// a user or a log reads.
struct AudioError
{
    enum class Code {
        noServer, // detail: the sound server's reason ("Connection refused")
        connectionLost,
        noSuchSource, // detail: the source or sink asked for
        streamFailed, // detail: the sound server's reason
        timedOut,
    };

    AudioError() = default;
    AudioError(Code code, QString detail = {})
        : code(code)
        , detail(std::move(detail))
    { }

    Code code = Code::streamFailed;
    QString detail;

    QString description() const;

    bool operator==(const AudioError &) const = default;
};
