/*
 * Decodes the public key and checks detached signatures through OpenSSL's EVP interface. Both
 * entry points decode their text with strictBase64 and compare the length before the bytes are
 * used. verify needs the whole message in memory and reports success as an empty result.
 */
#include "platform/updates/update_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace UpdateSignature {

namespace {

// The error is the middle of a sentence; each caller puts the subject before it and the full stop
// after it.
std::expected<QByteArray, QString> strictBase64(QByteArrayView text)
{
    const QByteArray trimmed = text.toByteArray().trimmed();
    // Without the abort option Qt skips characters outside the alphabet, and damaged text would
    // still decode to something. Empty text decodes without an error, so it is tested separately.
    auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || trimmed.isEmpty())
        return std::unexpected(QStringLiteral("is not Base64"));
    return *decoded;
}

} // namespace

std::expected<QByteArray, QString> decodePublicKey(QByteArrayView base64)
{
    auto key = strictBase64(base64);
    if (!key)
        return std::unexpected(QStringLiteral("The update key ") + key.error() + u'.');
    if (key->size() != publicKeySize)
        return std::unexpected(QStringLiteral("The update key is %1 bytes long instead of %2.").arg(key->size()).arg(publicKeySize));
    return *key;
}

std::expected<void, QString> verify(QByteArrayView message, QByteArrayView signature, const QByteArray &publicKey)
{
    const auto bytes = strictBase64(signature);
    if (!bytes)
        return std::unexpected(QStringLiteral("The signature ") + bytes.error() + u'.');
    if (bytes->size() != signatureSize)
        return std::unexpected(QStringLiteral("The signature is %1 bytes long instead of %2.").arg(bytes->size()).arg(signatureSize));
    // The key arrives here as raw bytes, not as Base64, so its length is checked again rather than
    // taken from decodePublicKey.
    if (publicKey.size() != publicKeySize)
        return std::unexpected(QStringLiteral("The update key is not an Ed25519 key."));

    // The smart pointers free the key and the context on each return path.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()), size_t(publicKey.size())),
        EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 brings its own hash; naming one makes the call
    // fail. Results are compared with 1 because OpenSSL may report a failure as a negative number,
    // which would count as true.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected(QStringLiteral("The signature could not be checked."));
    // Ed25519 signs the message itself, in one pass.
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(bytes->constData()), size_t(bytes->size()),
            reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size()))
        != 1)
        return std::unexpected(QStringLiteral("The signature does not match the update key."));
    return {};
}

} // namespace UpdateSignature
