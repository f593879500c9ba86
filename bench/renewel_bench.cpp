// The updater's costs: an installer fetched in 1,024-byte reads (DownloadToFile) against the
// same body fetched with the HTTP client's own delivery, a signature check of a large
// installer, parsing a description and reading a program's version note; one attempt at an
// endless installer body, ended past its announced length against read up to the size cap;
// and the write test of a program folder made before each offer.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/net.h"
#include "renewel/download.h"
#include "renewel/program_folder.h"
#include "renewel/signature.h"
#include "renewel/update_info.h"
#include "renewel/version_reader.h"

namespace renewel {
namespace {

constexpr std::size_t kInstallerBytes = 32 * 1024 * 1024;

std::string ScratchFile(const char* name) {
    return "/tmp/renewel-bench-" + std::to_string(::getpid()) + "-" + name;
}

class LoopbackServer {
public:
    LoopbackServer() : m_body(kInstallerBytes, 'x') {
        m_server.Get("/OrvantaSetup", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_body, "application/octet-stream");
        });
        // Announces 32 MiB and never ends.
        m_server.Get("/Endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Length", std::to_string(kInstallerBytes));
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t, httplib::DataSink& sink) {
                                                 return sink.write(m_body.data(), 1024 * 1024);
                                             });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const char* path = "/OrvantaSetup") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::string m_body;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

void BM_DownloadToFile_1024ByteReads(benchmark::State& state) {
    const std::string url = Server().Url();
    const std::string path = ScratchFile("download");
    std::int64_t reads = 0;
    DownloadHooks hooks;
    hooks.onRead = [&](std::size_t) { ++reads; };
    for (auto _ : state) {
        if (!DownloadToFile(url, path, hooks)) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInstallerBytes));
    state.counters["reads_per_download"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations());
    std::remove(path.c_str());
}
BENCHMARK(BM_DownloadToFile_1024ByteReads)->Unit(benchmark::kMillisecond);

// The baseline: libcurl's own buffers straight into the file.
void BM_HttpGetIntoFile_Baseline(benchmark::State& state) {
    const std::string url = Server().Url();
    const std::string path = ScratchFile("baseline");
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        orvanta::net::HttpRequest request;
        request.url = url;
        auto result = orvanta::net::HttpGet(request, [&](const char* data, std::size_t size) {
            out.write(data, static_cast<std::streamsize>(size));
            return true;
        });
        if (!result.transferred) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInstallerBytes));
    std::remove(path.c_str());
}
BENCHMARK(BM_HttpGetIntoFile_Baseline)->Unit(benchmark::kMillisecond);

// Hashing dominates: BLAKE2b-512 over the whole file, then two Ed25519 checks.
void BM_VerifyFileSignature(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium");
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const std::string path = ScratchFile("installer");
    std::string data(size, 'i');
    { std::ofstream(path, std::ios::binary) << data; }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char digest[64], sig[64], global[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       size, nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    const std::string comment = "bench";
    std::string signedComment(reinterpret_cast<char*>(sig), 64);
    signedComment += comment;
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(signedComment.data()),
                         signedComment.size(), sk);
    auto b64 = [](const std::string& raw) {
        std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
        sodium_bin2base64(out.data(), out.size(),
                          reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    };
    const std::string keyId(8, 'k');
    const std::string key = b64("Ed" + keyId + std::string(reinterpret_cast<char*>(pk), sizeof pk));
    const std::string minisig = "untrusted comment: bench\n" +
                                b64("ED" + keyId + std::string(reinterpret_cast<char*>(sig), 64)) +
                                "\ntrusted comment: " + comment + "\n" +
                                b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    for (auto _ : state) {
        if (VerifyFileSignature(path, minisig, key) != SignatureCheck::Valid)
            state.SkipWithError("not valid");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    std::remove(path.c_str());
}
BENCHMARK(BM_VerifyFileSignature)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// One attempt at an endless body: range 1 ends it at the first piece past the announced
// length, range 0 reads on to the 512 MiB cap as every attempt once did.
void BM_EndlessBodyAttempt(benchmark::State& state) {
    const std::string url = Server().Url("/Endless");
    const std::string path = ScratchFile("endless");
    std::int64_t bytes = 0;
    DownloadHooks hooks;
    hooks.maxBytes = 512LL * 1024 * 1024;
    hooks.stopPastAnnounced = state.range(0) != 0;
    hooks.onRead = [&](std::size_t n) { bytes += static_cast<std::int64_t>(n); };
    for (auto _ : state) {
        if (DownloadToFile(url, path, hooks)) state.SkipWithError("an endless body completed");
    }
    state.counters["MiB_per_attempt"] =
        static_cast<double>(bytes) / (1024.0 * 1024.0) / static_cast<double>(state.iterations());
    std::remove(path.c_str());
}
BENCHMARK(BM_EndlessBodyAttempt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// A program folder of the installed size: 20 folders of 25 files each.
void BM_CheckProgramFolder(benchmark::State& state) {
    const std::string dir = ScratchFile("app");
    std::filesystem::create_directory(dir);
    for (int d = 0; d < 20; ++d) {
        const std::string sub = dir + "/d" + std::to_string(d);
        std::filesystem::create_directory(sub);
        for (int f = 0; f < 25; ++f) std::ofstream(sub + "/f" + std::to_string(f)) << "x";
    }
    for (auto _ : state) {
        if (!CheckProgramFolder(dir).replaceable) state.SkipWithError("not replaceable");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckProgramFolder)->Unit(benchmark::kMicrosecond);

void BM_ParseUpdateInfo(benchmark::State& state) {
    const std::string path = ScratchFile("update.xml");
    std::ofstream(path)
        << "<?xml version=\"1.0\"?><UpdateInfo><Version>1.0.0.6</Version>"
           "<PageUrl>https://www.orvanta.example/news/1.0.0.6.html</PageUrl>"
           "<SetupUrl>https://www.orvanta.example/download/OrvantaSetup</SetupUrl></UpdateInfo>";
    for (auto _ : state) benchmark::DoNotOptimize(ParseUpdateInfo(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_ParseUpdateInfo);

// A description whose elements carry `state.range(0)` attributes in all, `state.range(1)` to an
// element, written to `path`.
std::string AttributeHeavyDescription(const benchmark::State& state) {
    const long total = state.range(0), perElement = state.range(1);
    std::string text =
        "<UpdateInfo><Version>1.0.0.6</Version><PageUrl>p</PageUrl>"
        "<SetupUrl>s</SetupUrl>";
    for (long done = 0; done < total; done += perElement) {
        text += "<x";
        for (long i = 0; i < perElement && done + i < total; ++i)
            text += " a" + std::to_string(i) + "=\"v\"";
        text += "/>";
    }
    return text + "</UpdateInfo>";
}

// The description parser on attribute-heavy input: time per attribute stays flat as the count
// grows, whether the attributes sit on one element (refused before parsing) or spread 64 to
// an element (parsed).
void BM_ParseUpdateInfo_Attributes(benchmark::State& state) {
    const std::string path = ScratchFile("attributes.xml");
    std::ofstream(path) << AttributeHeavyDescription(state);
    for (auto _ : state) benchmark::DoNotOptimize(ParseUpdateInfo(path));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_ParseUpdateInfo_Attributes)
    ->ArgsProduct({{5000, 10000, 20000}, {64, 20000}})
    ->Unit(benchmark::kMillisecond);

// What it is compared with: TinyXML alone on the same text, whose time per attribute grows
// with the attributes on one element.
void BM_TinyXmlAlone_Attributes(benchmark::State& state) {
    const std::string text = AttributeHeavyDescription(state);
    for (auto _ : state) {
        TiXmlDocument document;
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TinyXmlAlone_Attributes)
    ->ArgsProduct({{5000, 10000, 20000}, {64, 20000}})
    ->Unit(benchmark::kMillisecond);

void BM_ReadFileVersion(benchmark::State& state) {
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    for (auto _ : state) benchmark::DoNotOptimize(ReadFileVersion(path));
}
BENCHMARK(BM_ReadFileVersion);

}  // namespace
}  // namespace renewel
