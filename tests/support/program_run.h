#pragma once

#include "tests/support/bounds.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the built program as a child process (OMBRIX_BINARY overrides its path).
struct ProgramResult
{
    bool finished = false; // false: still running at the timeout, then killed
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

QString programPath();

// An environment for a child: the test's own, with a private
// XDG_RUNTIME_DIR so single-instance locks of different tests never meet
// (PULSE_SERVER keeps it on the test's sound server).
QProcessEnvironment childEnvironment(const QString &runtimeDir);

ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = Bounds::hangMs);

// Makes the child's standard output and error a pipe that nobody reads any
// more, as for a program whose log reader went away: every write there
// meets a closed pipe. Call before start().
void giveClosedOutput(QProcess &process);
