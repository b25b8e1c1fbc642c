#pragma once

#include <QString>

#include <expected>

// An update's archive: a gzip-compressed tar (ustar) of one version's
// folder, made by scripts/sign-update. Unpacked only after its signature is
// checked, and even then only regular files and folders at relative paths
// inside the destination: links, devices, "..", absolute paths and
// anything else a tar can hold are refused before a byte is written.
namespace UpdateArchive {

// Unpacks `archive` into the folder `destination`, which must not exist
// yet; it is made with mode 0700 and opened to 0755 once complete. On an
// error nothing is left behind.
std::expected<void, QString> unpack(const QString &archive, const QString &destination);

} // namespace UpdateArchive
