#pragma once

// Starts the application's event loop and returns its exit status.
// `workspace` chooses the application with the workspace window over the
// tray application.
int runApplication(int &argc, char **argv, bool workspace);
