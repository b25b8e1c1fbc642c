// A program for the tests of the roads that start programs. It records,
// beside the path it was started by (argv[0]), what it began with: each
// argument as a line of "<path>.log", then one line of "<path>.signals"
// with the signals it ignores and those it blocks, as /proc/self/status
// gives them ("<SigIgn> <SigBlk>", hexadecimal). A compiled program, not a
// script: dash clears the signal mask as it starts.
#include <fstream>
#include <string>

namespace {

std::string statusField(const std::string &status, const std::string &name)
{
    const std::size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos)
        return "missing";
    const std::size_t start = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 1)
        return 2;
    // Read first: nothing this program does may change what it reports.
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string self = argv[0];
    {
        std::ofstream log(self + ".log", std::ios::app);
        for (int i = 1; i < argc; ++i)
            log << argv[i] << '\n';
    }
    std::ofstream(self + ".signals", std::ios::app) << statusField(status, "SigIgn") << ' ' << statusField(status, "SigBlk") << '\n';
    return 0;
}
