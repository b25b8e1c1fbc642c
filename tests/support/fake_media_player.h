#pragma once

#include "platform/playback/media_player.h"

#include <QIODevice>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A media player driven by hand: seeks wait until the test completes them,
// the playhead moves when the test says, and the end comes on command.
class FakeMediaPlayer final : public MediaPlayer
{
public:
    struct Seek
    {
        qint64 targetMs = 0;
        SeekCompletion done;
    };

    void setSource(std::unique_ptr<QIODevice> file, std::vector<qint64> = {}) override
    {
        cancelPendingSeeks();
        source = std::move(file);
        position = 0;
        playing = false;
        ++sourcesSet;
    }
    void clearSource() override
    {
        cancelPendingSeeks();
        source.reset();
        position = 0;
        playing = false;
        forwardEnd.reset();
    }
    bool hasSource() const override { return source != nullptr; }
    void play() override
    {
        playing = true;
        ++plays;
    }
    void pause() override { playing = false; }
    void setMuted(bool value) override { muted = value; }
    bool isMuted() const override { return muted; }
    void seek(qint64 targetMs, SeekCompletion done) override { seeks.push_back({targetMs, std::move(done)}); }
    void cancelPendingSeeks() override
    {
        std::vector<Seek> cancelled = std::exchange(seeks, {});
        for (Seek &seek : cancelled)
            seek.done(false);
    }
    void setForwardEndTime(std::optional<qint64> endMs) override { forwardEnd = endMs; }
    qint64 currentTime() const override { return position; }

    // The oldest pending seek lands (or gives up).
    void completeSeek(bool finished = true)
    {
        if (seeks.empty())
            return;
        Seek seek = std::move(seeks.front());
        seeks.erase(seeks.begin());
        if (finished)
            position = seek.targetMs;
        seek.done(finished);
    }
    // Playback reaches the forward end time (or the media's end) and pauses.
    void reachEnd(qint64 atMs)
    {
        position = atMs;
        playing = false;
        Q_EMIT endReached();
    }

    std::unique_ptr<QIODevice> source;
    qint64 position = 0;
    bool playing = false;
    bool muted = false;
    int plays = 0;
    int sourcesSet = 0;
    std::optional<qint64> forwardEnd;
    std::vector<Seek> seeks;
};
