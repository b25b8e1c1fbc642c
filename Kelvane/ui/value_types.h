#pragma once

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"

#include <QtQml/qqmlregistration.h>

// The settings store as the type of AppModel.settings; QML only reads it.
struct SettingsStoreForeign
{
    Q_GADGET
    QML_FOREIGN(SettingsStore)
    QML_NAMED_ELEMENT(SettingsStore)
    QML_UNCREATABLE("Made by the shell")
};

// The settings' enumerations, each under its namespace's name: a view writes
// `settings.resolution = CaptureValues.VideoResolution.p720`. (QML reaches
// enumeration cases spelt in lower case only through their enumeration.)
namespace CaptureValuesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(CaptureValues)
QML_NAMED_ELEMENT(CaptureValues)
} // namespace CaptureValuesForeign

namespace HotkeyValuesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(HotkeyValues)
QML_NAMED_ELEMENT(HotkeyValues)
} // namespace HotkeyValuesForeign

namespace CompressionValuesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(CompressionValues)
QML_NAMED_ELEMENT(CompressionValues)
} // namespace CompressionValuesForeign

namespace RetentionValuesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(RetentionValues)
QML_NAMED_ELEMENT(RetentionValues)
} // namespace RetentionValuesForeign

namespace AppearanceValuesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(AppearanceValues)
QML_NAMED_ELEMENT(AppearanceValues)
} // namespace AppearanceValuesForeign

// The model's value types, for their own enumerations
// (`target.kind === CaptureTarget.Kind.window`); QML never makes them.
namespace CaptureTargetForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(CaptureTarget)
QML_NAMED_ELEMENT(CaptureTarget)
} // namespace CaptureTargetForeign

namespace StatusMessageForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(StatusMessage)
QML_NAMED_ELEMENT(StatusMessage)
} // namespace StatusMessageForeign
