#pragma once

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

// A clip file opened once and checked by the MP4 reading layer through that
// same open file, so what reaches the media player is exactly what was
// checked: a file swapped or renamed meanwhile, or a playlist named like a
// clip, never makes the player open something else.
struct CheckedMediaFile
{
    bool playable = false; // an MP4 file with a video or audio track
    double duration = 0; // seconds, as the file says
    std::unique_ptr<QIODevice> file; // open for reading; null when it could not be opened
    // When each picture of the first video track starts (microseconds,
    // ascending), so the player can seek to the picture that contains a time.
    std::vector<qint64> videoFrameStartsUs;

    // Any thread; the file belongs to the calling thread.
    static CheckedMediaFile open(const QString &path);
};
