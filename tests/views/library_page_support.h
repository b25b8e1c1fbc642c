#pragma once

#include "tests/clips/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>
#include <system_error>

// `count` clips named "Game <i % 30> clip <i>.mp4" in `folder`: hard links
// of one small real clip, so a large library costs the disk one file.
inline bool makeLinkedClips(const QString &folder, int count)
{
    const QString original = QDir(folder).filePath(QStringLiteral(".original.mp4.part"));
    ClipFixtures::copyRealClip(original, 1);
    for (int i = 0; i < count; ++i) {
        std::error_code error;
        std::filesystem::create_hard_link(QFile::encodeName(original).toStdString(),
            QFile::encodeName(QDir(folder).filePath(QStringLiteral("Game %1 clip %2.mp4").arg(i % 30).arg(i))).toStdString(), error);
        if (error)
            return false;
    }
    return QFile::remove(original);
}
