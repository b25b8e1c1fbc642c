#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>

// Detached Ed25519 signatures, as updates carry them: Base64 text of the 64
// signature bytes, checked against the raw 32-byte public key.
namespace UpdateSignature {

constexpr qsizetype publicKeySize = 32;
constexpr qsizetype signatureSize = 64;

// The raw key from its Base64 text; an error when it is not Base64 or not
// 32 bytes long.
std::expected<QByteArray, QString> decodePublicKey(QByteArrayView base64);

// Checks `signature` (Base64, surrounding white space ignored) of `message`.
// Every failure is an error that says what was wrong.
std::expected<void, QString> verify(QByteArrayView message, QByteArrayView signature, const QByteArray &publicKey);

} // namespace UpdateSignature
