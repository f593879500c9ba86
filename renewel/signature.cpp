#include "signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/regular_file.h"

namespace renewel {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    return s;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

bool HashFile(const std::string& path, unsigned char (&digest)[crypto_generichash_BYTES_MAX]) {
    const orvanta::UniqueFd file = orvanta::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!file) return false;
    const int fd = file.Get();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    std::vector<unsigned char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    crypto_generichash_final(&state, digest, sizeof digest);
    return ok;
}

}  // namespace

std::optional<PublisherKey> ParsePublisherKey(std::string_view text) {
    if (!SodiumReady()) return std::nullopt;
    std::vector<std::string_view> lines = Lines(text);
    if (lines.empty()) return std::nullopt;
    std::string_view line = Trim(lines.back());
    if (lines.size() > 2 ||
        (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) != kUntrusted))
        return std::nullopt;
    auto raw = DecodeBase64(line);
    if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::nullopt;
    PublisherKey key;
    std::memcpy(key.keyId.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

const char* DescribeSignatureCheck(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Valid:
            return "the signature is valid";
        case SignatureCheck::NoPublisherKey:
            return "no publisher key is built into this program";
        case SignatureCheck::BadPublisherKey:
            return "the built-in publisher key is not a minisign public key";
        case SignatureCheck::MalformedSignature:
            return "the signature file is damaged or missing";
        case SignatureCheck::UnsupportedAlgorithm:
            return "the signature does not use the prehashed Ed25519 form";
        case SignatureCheck::OtherKey:
            return "the installer was signed with another key";
        case SignatureCheck::FileUnreadable:
            return "the installer cannot be read";
        case SignatureCheck::BadSignature:
            return "the installer does not match its signature";
        case SignatureCheck::BadTrustedComment:
            return "the signature's trusted comment was altered";
    }
    return "unknown";
}

SignatureCheck VerifyFileSignature(const std::string& filePath, std::string_view signature,
                                   std::string_view publisherKey, std::string* trustedComment) {
    if (Trim(publisherKey).empty()) return SignatureCheck::NoPublisherKey;
    std::optional<PublisherKey> key = ParsePublisherKey(publisherKey);
    if (!key) return SignatureCheck::BadPublisherKey;

    std::vector<std::string_view> lines = Lines(signature);
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted) {
        return SignatureCheck::MalformedSignature;
    }
    auto sig = DecodeBase64(Trim(lines[1]));
    auto global = DecodeBase64(Trim(lines[3]));
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return SignatureCheck::MalformedSignature;
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return SignatureCheck::UnsupportedAlgorithm;
    if (std::memcmp(sig->data() + 2, key->keyId.data(), 8) != 0) return SignatureCheck::OtherKey;
    const unsigned char* fileSig = sig->data() + 10;

    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (!HashFile(filePath, digest)) return SignatureCheck::FileUnreadable;
    if (crypto_sign_verify_detached(fileSig, digest, sizeof digest, key->key.data()) != 0)
        return SignatureCheck::BadSignature;

    std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<unsigned char> signedComment(fileSig, fileSig + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                    key->key.data()) != 0) {
        return SignatureCheck::BadTrustedComment;
    }
    if (trustedComment != nullptr) trustedComment->assign(comment);
    return SignatureCheck::Valid;
}

SignedRelease ParseTrustedComment(std::string_view comment) {
    SignedRelease release;
    bool fileSeen = false, versionSeen = false, fileTwice = false, versionTwice = false;
    while (!comment.empty()) {
        std::size_t end = comment.find_first_of(" \t");
        std::string_view field = comment.substr(0, end);
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
        // A field given empty is still given: a second one must not win over it.
        auto take = [&](std::string_view key, std::string& into, bool& seen, bool& twice) {
            if (field.substr(0, key.size()) != key) return;
            if (seen) twice = true;
            seen = true;
            into.assign(field.substr(key.size()));
        };
        take("file:", release.file, fileSeen, fileTwice);
        take("version:", release.version, versionSeen, versionTwice);
    }
    if (fileTwice) release.file.clear();
    if (versionTwice) release.version.clear();
    return release;
}

namespace {

// The numbers of a dotted version, or nothing when it is not one.
std::optional<std::vector<unsigned long long>> VersionNumbers(std::string_view text) {
    std::vector<unsigned long long> numbers;
    if (text.empty()) return std::nullopt;
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 9) return std::nullopt;
        unsigned long long n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        numbers.push_back(n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace

bool VersionIsHigher(std::string_view candidate, std::string_view current) {
    auto next = VersionNumbers(candidate);
    if (!next) return false;
    if (current.empty()) return true;
    auto now = VersionNumbers(current);
    if (!now) return false;  // nothing to compare against safely
    const std::size_t n = std::max(next->size(), now->size());
    next->resize(n, 0);
    now->resize(n, 0);
    return *next > *now;
}

}  // namespace renewel
