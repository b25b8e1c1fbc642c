#pragma once

#include <functional>

// Runs `work` on a thread of its own that has given up the capabilities
// with which root reads past file permissions (Linux keeps capabilities per
// thread), so a folder without read permission fails for it as for any
// user. Waits until `work` has returned.
void withoutFileAccessOverride(const std::function<void()> &work);
