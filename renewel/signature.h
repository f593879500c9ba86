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
// When valid, `trustedComment` (if given) receives the signed trusted comment.
SignatureCheck VerifyFileSignature(const std::string& filePath, std::string_view signature,
                                   std::string_view publisherKey,
                                   std::string* trustedComment = nullptr);

// What a release signature vouches for beyond the bytes: the trusted comment's fields
// "file:NAME" and "version:VERSION" (fields are separated by tabs or spaces).
struct SignedRelease {
    std::string file;
    std::string version;
};
// Empty fields when absent; a field given twice makes both empty (no choosing between them).
SignedRelease ParseTrustedComment(std::string_view comment);

// Whether the dotted version `candidate` (digits and dots only, 1.0.0.6) is higher than
// `current`, compared number by number (a missing number counts as 0). A candidate that is
// not such a version is never higher; an empty `current` is lower than every version.
bool VersionIsHigher(std::string_view candidate, std::string_view current);

// A signature file is a few hundred bytes; a download past this size is refused.
constexpr long long kMaxSignatureBytes = 4096;

}  // namespace renewel
