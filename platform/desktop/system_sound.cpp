#include "platform/desktop/system_sound.h"

#include "platform/core/build_info.h"
#include "platform/core/main_thread.h"

#include <canberra.h>

#include <array>
#include <utility>

namespace {

// Named sounds and the freedesktop sound-theme events that stand for them.
constexpr std::array<std::pair<const char *, const char *>, 2> themeSounds {{
    {"Glass", "complete"},
    {"Funk", "dialog-error"},
}};

struct ProplistDeleter
{
    void operator()(ca_proplist *list) const { ca_proplist_destroy(list); }
};

struct Pending
{
    SystemSound *sound;
    QString name;
};

// Canberra calls this on its own thread, also with CA_ERROR_DESTROYED for
// sounds still playing while the context is destroyed; the sound object
// destroys the context before it goes, so it is alive here.
void onFinished(ca_context *, uint32_t, int error, void *userdata)
{
    std::unique_ptr<Pending> pending(static_cast<Pending *>(userdata));
    SystemSound *sound = pending->sound;
    if (error == CA_ERROR_DESTROYED)
        return;
    MainThread::post(sound, [sound, name = pending->name, played = error == CA_SUCCESS] { Q_EMIT sound->finished(name, played); });
}

} // namespace

void SystemSound::ContextDeleter::operator()(ca_context *context) const
{
    ca_context_destroy(context);
}

SystemSound::SystemSound(QObject *parent)
    : QObject(parent)
{ }

SystemSound::~SystemSound()
{
    // Destroying the context ends canberra's callbacks before this object goes.
    m_queue.sync([this] { m_context.reset(); });
}

QString SystemSound::themeSound(const QString &name)
{
    for (const auto &[named, event] : themeSounds) {
        if (name == QLatin1String(named))
            return QString::fromLatin1(event);
    }
    return {};
}

bool SystemSound::play(const QString &name)
{
    const QString event = themeSound(name);
    if (event.isEmpty())
        return false;
    m_queue.async([this, name, event = event.toUtf8()] {
        auto fail = [this, name] { MainThread::post(this, [this, name] { Q_EMIT finished(name, false); }); };
        if (!m_context) {
            ca_context *made = nullptr;
            if (ca_context_create(&made) != CA_SUCCESS)
                return fail();
            m_context.reset(made);
            ca_context_change_props(
                made, CA_PROP_APPLICATION_NAME, "Ombrix", CA_PROP_APPLICATION_ID, BuildInfo::bundleIdentifier().data(), nullptr);
        }
        ca_proplist *made = nullptr;
        if (ca_proplist_create(&made) != CA_SUCCESS)
            return fail();
        const std::unique_ptr<ca_proplist, ProplistDeleter> properties(made);
        ca_proplist_sets(made, CA_PROP_EVENT_ID, event.constData());
        ca_proplist_sets(made, CA_PROP_MEDIA_ROLE, "event");
        auto *pending = new Pending {this, name};
        if (ca_context_play_full(m_context.get(), 0, made, onFinished, pending) != CA_SUCCESS) {
            delete pending;
            fail();
        }
    });
    return true;
}
