/*
 * Verifies a whole file against a detached Ed25519 signature with OpenSSL. It first checks both
 * sizes, then maps the file into memory and runs one one-shot verify using the raw public key.
 */
#include "update/update_signature.h"

#include <QFile>

#include <memory>
#include <openssl/evp.h>

namespace ffw::update {

bool VerifyFileSignature(const QString &fileName, const QByteArray &signature, const QByteArray &publicKey)
{
    if (publicKey.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes)
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Ed25519 signs the whole message in one pass (no streaming interface),
    // so the file is mapped rather than read into a second copy.
    const qint64 size = file.size();
    // Mapping zero bytes fails, so an empty file is verified as this static byte with length 0.
    static const uchar empty = 0;
    const uchar *data = size > 0 ? file.map(0, size) : &empty;
    if (!data)
        return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null. The key and context are
    // freed by their unique_ptr on every return.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), data, size_t(size))
        == 1;
}

} // namespace ffw::update
