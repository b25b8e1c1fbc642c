/*
 * Ends the program once a quit is permitted and no clip is being written. An accepted request
 * either finishes at once or waits, with the model's saving signal and a single-shot timer racing
 * to call finish(). Whichever comes first disarms the other, so the quit proceeds once.
 */
#include "Kelvane/app/quit_controller.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/log.h"

#include <QCoreApplication>

QuitController::QuitController(
    AppModel &model, std::function<bool()> permitsTermination, std::chrono::milliseconds saveBound, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_permitsTermination(std::move(permitsTermination))
{
    m_saveBound.setSingleShot(true);
    m_saveBound.setInterval(saveBound);
    connect(&m_saveBound, &QTimer::timeout, this, [this] {
        qCWarning(Log::app) << "The clip being saved did not finish in time; quitting anyway";
        finish();
    });
}

bool QuitController::request(Source source)
{
    if (m_quitting) {
        qCInfo(Log::app) << "Quit already under way";
        return true;
    }
    // An empty function permits every quit. A refusal leaves m_quitting unset, so a later request
    // asks again.
    if (m_permitsTermination && !m_permitsTermination()) {
        qCInfo(Log::app) << "Quit refused while an update is being installed" << source;
        return false;
    }
    m_quitting = true;
    if (!m_model.isSavingClip()) {
        finish();
        return true;
    }
    qCInfo(Log::app) << "Finishing the clip being saved before quitting";
    connect(&m_model, &AppModel::isSavingClipChanged, this, [this] {
        if (!m_model.isSavingClip())
            finish();
    });
    m_saveBound.start();
    return true;
}

void QuitController::finish()
{
    // Both triggers are removed before quitting() runs its slots.
    m_saveBound.stop();
    disconnect(&m_model, &AppModel::isSavingClipChanged, this, nullptr);
    emit quitting();
    QCoreApplication::quit();
}
