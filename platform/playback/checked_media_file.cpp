#include "platform/playback/checked_media_file.h"

#include "platform/mp4/mp4_reader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CheckedMediaFile CheckedMediaFile::open(const QString &path)
{
    CheckedMediaFile result;
    // O_NONBLOCK: a FIFO named like a clip must not hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return result;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return result;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return result;
    }
    // The reader opens the same file through the descriptor, whatever the
    // path names by now.
    if (std::expected<Mp4Reader, Mp4Reader::Error> reader = Mp4Reader::open(QStringLiteral("/proc/self/fd/%1").arg(fd))) {
        result.duration = reader->duration();
        const std::vector<Mp4Reader::Track> video = reader->tracks(Mp4Reader::TrackType::video);
        result.playable = !video.empty() || !reader->tracks(Mp4Reader::TrackType::audio).empty();
        if (!video.empty())
            result.videoFrameStartsUs = reader->videoFrameStarts(video.front());
    }
    result.file = std::move(file);
    return result;
}
