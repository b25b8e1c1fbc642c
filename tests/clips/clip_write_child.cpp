// A save that never ends: writes the video of a real file, over and over, as
// one clip through the real writer until something kills the process.
// Usage: clip_write_child <source.mp4> <clip.mp4>
#include "platform/mp4/mp4_writer.h"
#include "tests/support/media_samples.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const std::vector<EncodedSample> video = MediaSamples::loadVideo(QString::fromLocal8Bit(argv[1]));
    if (video.empty() || !video.front().formatDescription())
        return 3;
    auto writer = Mp4Writer::create(QString::fromLocal8Bit(argv[2]));
    if (!writer) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.error().description));
        return 4;
    }
    (*writer)->setOptimizedForNetworkUse(true);
    Mp4Writer::Input *input = (*writer)->addVideoInput(*video.front().formatDescription());
    if (!input || !(*writer)->startWriting())
        return 5;
    // One round's length: from the earliest picture to the end of the latest.
    MediaTime start = video.front().presentationTime();
    MediaTime end = start;
    for (const EncodedSample &sample : video) {
        start = std::min(start, sample.presentationTime());
        end = std::max(end, sample.presentationTime() + sample.duration());
    }
    const MediaTime length = end - start;
    for (std::int64_t round = 0;; ++round) {
        for (const EncodedSample &sample : MediaSamples::shifted(video, MediaTime(length.value() * round, length.timescale()))) {
            while (!input->isReadyForMoreMediaData())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!input->append(sample))
                return 6;
            // Paced like a long clip on a slow disk, so it is still writing when killed.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
}
