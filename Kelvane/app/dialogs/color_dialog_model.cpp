/*
 * Ends a colour dialog once: a colour, cancel and Escape all go through acceptColor, where an
 * invalid colour stands for none.
 */
#include "Kelvane/app/dialogs/color_dialog_model.h"

ColorDialogModel::ColorDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
{ }

void ColorDialogModel::acceptColor(const QColor &color)
{
    if (m_finished)
        return;
    m_finished = true;
    m_selectedColor = color;
    Q_EMIT finished();
}

bool ColorDialogModel::handleKey(int key)
{
    if (key != Qt::Key_Escape)
        return false;
    cancel();
    return true;
}
