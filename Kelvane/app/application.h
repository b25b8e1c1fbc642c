#pragma once

#include <chrono>

class AppModel;

// Starts the application's event loop and returns its exit status.
// `workspace` chooses the application with the workspace window over the
// tray application.
int runApplication(int &argc, char **argv, bool workspace);

// At quit: a clip being written is finished, listed and announced before the
// process goes, waiting at most `bound` (past it, the model's destruction
// still completes the file, unannounced). Main thread.
void finishSaveBeforeQuit(AppModel &model, std::chrono::milliseconds bound);

// When the X display went away and the process ends from inside Qt, with
// no way back to the event loop: waits up to `bound` for the clip being
// written and records it as a finished save would. Main thread.
void finishSaveWithoutEventLoop(AppModel &model, std::chrono::milliseconds bound);
