#pragma once

// The installer of the web's cryptography: `crypto` and its subtle interface.

#include <velmora/script/engine/error.h>

#include <expected>

namespace velmora::script {

class Context;

// Installs the web's cryptography into the context: the global `crypto` (getRandomValues,
// randomUUID, subtle) and the interfaces Crypto, SubtleCrypto and CryptoKey. `crypto.subtle`
// offers digest (SHA-1, SHA-256, SHA-384, SHA-512); HMAC; AES-GCM, AES-CBC and AES-CTR;
// RSASSA-PKCS1-v1_5, RSA-PSS and RSA-OAEP; and Ed25519, with key generation, import and export
// in the formats the web defines for each. Failures are the web's DOMExceptions. Operations run
// on the context's thread; their promises settle there.
std::expected<void, ScriptError> install_crypto(Context& context);

}
