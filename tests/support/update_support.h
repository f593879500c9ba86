// What the updater's suites share (its logic in tests/renewel/ and its dialogs in
// tests/renewel/gui/): a loopback update server, scratch folders, minisign signatures made with
// a key pair of the test's own, and a stand-in installer.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/scratch_dir.h"

namespace renewel::test {

// The loopback server of the support library; routes are added before Start().
class UpdateServer : public orvanta::testing::LoopbackServer {
public:
    std::string Url(const std::string& path) const { return Base() + path; }
    int port() const { return Port(); }
};

// The support library's scratch folder, with the `path` member and the string-valued `/` the
// updater's tests were written with.
struct ScratchDir : orvanta::testing::ScratchDir {
    ScratchDir() : orvanta::testing::ScratchDir("renewel-test") {}
    const std::filesystem::path& path = Path();
    std::string operator/(const std::string& name) const { return (Path() / name).string(); }
};

inline std::string ReadAll(const std::string& path) {
    return orvanta::testing::ReadAll(path);
}

inline std::string Base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A minisign key pair made through libsodium.
struct TestKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    TestKey() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(keyId.data(), keyId.size());
    }

    // The base64 line of the .pub file, as the build setting holds it.
    std::string PublicKeyLine() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(keyId.data()), keyId.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return Base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    }

    // A .minisig for `data`: "ED" signs the BLAKE2b-512 of the data, "Ed" the data itself.
    std::string Sign(const std::string& data, const std::string& algorithm = "ED",
                     const std::string& trustedComment =
                         "timestamp:1766534400\tfile:OrvantaSetup\tversion:1.0.0.6") const {
        std::string message = data;
        if (algorithm == "ED") {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk.data());
        std::string line = algorithm;
        line.append(reinterpret_cast<const char*>(keyId.data()), keyId.size());
        line.append(reinterpret_cast<const char*>(sig), sizeof sig);

        std::string global(reinterpret_cast<const char*>(sig), sizeof sig);
        global += trustedComment;
        unsigned char globalSig[crypto_sign_BYTES];
        crypto_sign_detached(globalSig, nullptr,
                             reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                             sk.data());
        return "untrusted comment: signature from a test key\n" +
               Base64(reinterpret_cast<const unsigned char*>(line.data()), line.size()) + "\n" +
               "trusted comment: " + trustedComment + "\n" + Base64(globalSig, sizeof globalSig) +
               "\n";
    }
};

// A test installer: a shell script that leaves a marker file behind when it runs.
inline std::string MarkerInstaller(const std::string& markerPath) {
    return "#!/bin/sh\necho installed > '" + markerPath + "'\n";
}

}  // namespace renewel::test
