// Authenticity of downloaded update files: a detached Ed25519 signature
// ("<file>.sig", the 64 raw signature bytes) checked with OpenSSL against the
// vendor's public key.
#pragma once

#include <QByteArray>
#include <QString>

namespace ffw::update {

inline constexpr int kEd25519PublicKeyBytes = 32;
inline constexpr int kEd25519SignatureBytes = 64;

// True only when `signature` is a valid signature of the whole file by the
// holder of `publicKey` (raw 32 bytes).  A missing or unreadable file, a key
// or signature of the wrong size, or any OpenSSL failure answers false.
bool VerifyFileSignature(const QString &fileName, const QByteArray &signature, const QByteArray &publicKey);

} // namespace ffw::update
