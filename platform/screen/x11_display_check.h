#pragma once

// Whether the X server that `displayName` names (nullptr or empty: the one
// $DISPLAY names) accepts a connection from this process, which Qt's xcb
// platform needs before it can do anything. The connection is closed again.
bool x11DisplayAccepts(const char *displayName);
