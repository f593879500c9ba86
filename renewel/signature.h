// Installer signatures in the minisign format: Ed25519 over the BLAKE2b-512 of the file
// (algorithm "ED"), plus the signed trusted comment, checked against the publisher's key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace renewel {

struct PublisherKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

// A minisign public key: its base64 line alone, or the whole .pub file with its comment line.
std::optional<PublisherKey> ParsePublisherKey(std::string_view text);

enum class SignatureCheck {
    Valid,
    NoPublisherKey,  // none built in: every installer is refused
    BadPublisherKey,
    MalformedSignature,
    UnsupportedAlgorithm,  // only the prehashed "ED" form is accepted
    OtherKey,              // signed with a key other than the publisher's
    FileUnreadable,
    BadSignature,  // the file is not the one that was signed
    BadTrustedComment,
};

const char* DescribeSignatureCheck(SignatureCheck check);

// Checks `filePath` against the .minisig text `signature` and the key text `publisherKey`.
SignatureCheck VerifyFileSignature(const std::string& filePath, std::string_view signature,
                                   std::string_view publisherKey);

// A signature file is a few hundred bytes; a download past this size is refused.
constexpr long long kMaxSignatureBytes = 4096;

}  // namespace renewel
