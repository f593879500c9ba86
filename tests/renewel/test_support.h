// Shared pieces of the updater tests: a loopback update server, scratch folders, and
// minisign signatures made with a key pair of the test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "tests/support/ci.h"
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

inline void WriteAll(const std::string& path, const std::string& data) {
    orvanta::testing::WriteAll(path, data);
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

// The checker the hand-over ends, under a name of this test's own: a copy of the fake checker,
// so no other Orvanta of the user (nor another test's) is ever ended.
class FakeChecker {
public:
    explicit FakeChecker(const std::filesystem::path& dir) {
        static int serial = 0;
        name = "Orvanta-t" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        path = (dir / name).string();
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(RENEWEL_FAKE_ORVANTA, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~FakeChecker() { EndAll(); }
    FakeChecker(const FakeChecker&) = delete;
    FakeChecker& operator=(const FakeChecker&) = delete;

    // Started as our child, returning once it runs.
    pid_t Start() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return 0;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(ready[1], 1);
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char line[8] = {};
        bool ran = ::read(ready[0], line, sizeof line) > 0;
        ::close(ready[0]);
        return ran ? pid : 0;
    }

    // Every running process of this name (ours or started by the hand-over), 0 when none.
    pid_t Running() const { return orvanta::FindProcessByName(name); }

    // Bounded wait for a process of this name to appear; not a timing check.
    pid_t WaitRunning() const {
        for (int i = 0; i < 1000; ++i) {
            if (pid_t pid = Running(); pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    void EndAll() {
        for (pid_t pid; (pid = Running()) > 0;) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);  // ours; a detached one is reaped by its parent
            for (int i = 0; i < 500 && Running() == pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string name;
    std::string path;
};

// Makes `dir` unwritable for this process and what it starts, root included: a read-only bind
// mount in a mount namespace of this process's own as root, the mode bits otherwise. Empty
// when done, else why it cannot be done here: in a plain chroot "/" is no mount point, so its
// mounts cannot be made private and a bind mount would show outside the test.
inline std::string MakeReadOnly(const std::string& dir) {
    auto failed = [](const char* step) {
        return std::string("cannot make a folder read-only for root here: ") + step + ": " +
               std::strerror(errno);
    };
    if (::geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0 ? "" : failed("chmod");
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making / private (is / a mount point?)");
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("bind mount");
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return failed("read-only remount");
    return {};
}

inline void UndoReadOnly(const std::string& dir) {
    if (::geteuid() == 0)
        ::umount2(dir.c_str(), MNT_DETACH);
    else
        ::chmod(dir.c_str(), 0755);
}

// The installer's files left in a temporary folder: none may stay after a refusal.
inline std::vector<std::string> InstallerFilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("OrvantaSetup", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// Whether the tests run as the project's CI: there a missing tool fails a test, never skips it.
inline bool UnderCi() {
    return ::orvanta::testing::UnderCi();
}

// A test installer: a shell script that leaves a marker file behind when it runs.
inline std::string MarkerInstaller(const std::string& markerPath) {
    return "#!/bin/sh\necho installed > '" + markerPath + "'\n";
}

}  // namespace renewel::test
