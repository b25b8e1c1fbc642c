#pragma once

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"

#include <QtQml/qqmlregistration.h>

// The shell's objects as the roots' property types. The shell makes them;
// QML only reads them.
struct AppModelForeign
{
    Q_GADGET
    QML_FOREIGN(AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("Made by the shell")
};

struct ShellContextForeign
{
    Q_GADGET
    QML_FOREIGN(ShellContext)
    QML_NAMED_ELEMENT(ShellContext)
    QML_UNCREATABLE("Made by the shell")
};
