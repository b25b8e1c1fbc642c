#pragma once

#include <QString>

#include <expected>
#include <stop_token>

// Gives a finished, verified file its final name without ever replacing or
// following anything that already exists there.
namespace ExportFilePublisher {

struct Error
{
    enum class Code {
        cancelled, // the caller asked to stop
        system, // a file call failed; errorNumber says why
    };

    Code code = Code::system;
    int errorNumber = 0; // errno, for system

    static Error cancelled() { return {Code::cancelled, 0}; }
    static Error system(int errorNumber) { return {Code::system, errorNumber}; }

    // The system's text for the errno ("File exists", "No space left on
    // device"), or "The export was cancelled."
    QString description() const;

    bool operator==(const Error &) const = default;
};

// Makes `source` appear at `destination`: a hard link when the file system
// allows it (no bytes move), else a copy into a hidden file beside it
// (UnfinishedFile: ".<stem>.partial-XXXXXX.<extension>", created exclusively
// without following links, mode 0600, locked while written), in 1 MiB
// pieces, synced to disk and only then given the destination's name without
// replacing anything, the folder synced too. A copy cut short by a kill or a
// power loss leaves only the hidden file, never a truncated file under the
// destination's name. Anything at the destination (a file, a folder, a
// symbolic link, dangling or not), there before or appearing during the
// copy, makes it fail with EEXIST and stays as it was.
//
// Stops when `stop` is requested: before anything is touched, between
// pieces and before the final sync. A copy that fails or stops removes the
// file it made, but only while the path still names that very file (same
// device, inode, mode and link count), so whatever someone else put there
// meanwhile survives. Blocks; call it off the main thread.
std::expected<void, Error> publish(const QString &source, const QString &destination, const std::stop_token &stop = {});

// Removes a file, or a folder with everything in it, without following
// symbolic links. Errors (a missing item, a refused removal) are ignored.
void removeTemporaryItem(const QString &path);

} // namespace ExportFilePublisher
