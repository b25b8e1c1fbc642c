/*
 * Turns the reason a microphone did not open into the text shown to the user: a fixed sentence for
 * four of the codes, the stored description for the platform one.
 */
#include "Kelvane/capture/microphone_source.h"

QString MicrophoneSource::MicrophoneError::errorDescription() const
{
    switch (code) {
    case Code::noInputDevice:
        return QStringLiteral("No default microphone is available.");
    case Code::selectedDeviceUnavailable:
        return QStringLiteral("The selected microphone is disconnected or unavailable. Choose an input in Settings.");
    case Code::cannotAddInput:
        return QStringLiteral("The microphone could not be opened.");
    case Code::didNotStart:
        return QStringLiteral("The microphone session did not start.");
    case Code::platform:
        return platformDescription;
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}
