// Shared pieces of the updater tests: a loopback update server, scratch folders, and
// minisign signatures made with a key pair of the test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace renewel::test {

// httplib on 127.0.0.1 with a free port; routes are added before Start().
class UpdateServer {
public:
    httplib::Server server;

    void Start() {
        m_port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        // One request per connection, so stopping never waits for an idle keep-alive.
        server.set_keep_alive_max_count(1);
        m_thread = std::thread([this] { server.listen_after_bind(); });
        // stop() is only heard once the server runs.
        while (!server.is_running()) std::this_thread::yield();
    }
    ~UpdateServer() {
        server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }

private:
    int m_port = 0;
    std::thread m_thread;
};

inline std::filesystem::path MakeScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "renewel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

struct ScratchDir {
    std::filesystem::path path = MakeScratchDir();
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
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
    std::string Sign(
        const std::string& data, const std::string& algorithm = "ED",
        const std::string& trustedComment = "timestamp:1766534400\tfile:OrvantaSetup") const {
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

// Tests that run a process named Orvanta and let the hand-over end it take this lock, so
// two of them never end each other's checker when CTest runs them side by side.
class OrvantaProcessLock {
public:
    OrvantaProcessLock() {
        m_fd = ::open(RENEWEL_PROCESS_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~OrvantaProcessLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OrvantaProcessLock(const OrvantaProcessLock&) = delete;
    OrvantaProcessLock& operator=(const OrvantaProcessLock&) = delete;

private:
    int m_fd = -1;
};

// A test installer: a shell script that leaves a marker file behind when it runs.
inline std::string MarkerInstaller(const std::string& markerPath) {
    return "#!/bin/sh\necho installed > '" + markerPath + "'\n";
}

}  // namespace renewel::test
