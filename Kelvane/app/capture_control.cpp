/*
 * Adapts a CaptureEngine to the CaptureControl interface. Queries and operations go straight to
 * the engine and nothing is cached here, so each getter returns what the engine reports at that
 * moment. In the other direction, six engine signals are merged into one callback without
 * arguments.
 */
#include "Kelvane/app/capture_control.h"

#include <QObject>

CaptureEngineControl::CaptureEngineControl(std::unique_ptr<CaptureEngine> engine)
    : m_engine(std::move(engine))
{
    // The engine is the connections' context: they go with it, and it goes
    // with this object.
    CaptureEngine *const source = m_engine.get();
    // The callback does not say which value changed, so the observer has to read the getters
    // again. The buffer has no signal in this list: snapshot() and bufferStatistics() have to be
    // asked when needed. The braced list needs a single element type, so a signal added here must
    // have the same signature as the others.
    for (auto signal : {&CaptureEngine::stateChanged, &CaptureEngine::targetChanged, &CaptureEngine::isReceivingAudioChanged,
             &CaptureEngine::activeConfigurationChanged, &CaptureEngine::isHardwareAcceleratedChanged,
             &CaptureEngine::microphoneStatusChanged})
        QObject::connect(source, signal, source, [this] { changed(); });
}

CaptureEngineControl::~CaptureEngineControl() = default;

CaptureControl::State CaptureEngineControl::state() const
{
    return m_engine->state();
}

CaptureTarget CaptureEngineControl::target() const
{
    return m_engine->target();
}

bool CaptureEngineControl::isReceivingAudio() const
{
    return m_engine->isReceivingAudio();
}

std::optional<EncoderConfiguration> CaptureEngineControl::activeConfiguration() const
{
    return m_engine->activeConfiguration();
}

bool CaptureEngineControl::isHardwareAccelerated() const
{
    return m_engine->isHardwareAccelerated();
}

MicrophoneStatus CaptureEngineControl::microphoneStatus() const
{
    return m_engine->microphoneStatus();
}

void CaptureEngineControl::start(const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    m_engine->start(settings, target, std::move(done));
}

void CaptureEngineControl::stop(Done done)
{
    m_engine->stop(std::move(done));
}

void CaptureEngineControl::reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    m_engine->reconfigure(settings, target, std::move(done));
}

std::optional<ReplaySnapshot> CaptureEngineControl::snapshot() const
{
    return m_engine->snapshot();
}

ReplayBuffer::Statistics CaptureEngineControl::bufferStatistics() const
{
    return m_engine->bufferStatistics();
}

void CaptureEngineControl::setOnChange(std::function<void()> changed)
{
    // Storing the callback does not run it; a new observer reads the current state itself.
    m_onChange = std::move(changed);
}

void CaptureEngineControl::changed() const
{
    // Empty until an observer is set; changes before that are dropped, not queued.
    if (m_onChange)
        m_onChange();
}
