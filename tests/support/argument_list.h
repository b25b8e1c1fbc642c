#pragma once

#include <string>
#include <vector>

// A command line as main() receives it, over strings the caller keeps alive.
inline std::vector<char *> argumentPointers(std::vector<std::string> &storage)
{
    std::vector<char *> pointers;
    for (auto &s : storage)
        pointers.push_back(s.data());
    return pointers;
}
