/*
 * Hands the parent to QObject; playback and its cleanup belong to subclasses.
 */
#include "platform/playback/media_player.h"

MediaPlayer::MediaPlayer(QObject *parent)
    : QObject(parent)
{ }

MediaPlayer::~MediaPlayer() = default;
