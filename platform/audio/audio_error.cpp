/*
 * Gives each error code an English sentence, putting `detail` into the three that have a place for
 * it.
 */
#include "platform/audio/audio_error.h"

QString AudioError::description() const
{
    switch (code) {
    case Code::noServer:
        return QStringLiteral("Cannot connect to the sound server: %1.").arg(detail);
    case Code::connectionLost:
        return QStringLiteral("The connection to the sound server was lost.");
    case Code::noSuchSource:
        return QStringLiteral("The sound device %1 is not available.").arg(detail);
    case Code::streamFailed:
        return QStringLiteral("The sound server refused to record: %1.").arg(detail);
    case Code::timedOut:
        return QStringLiteral("The sound server did not answer in time.");
    }
    // Reached only by a value outside the cases above, which gets an empty text.
    return {};
}
