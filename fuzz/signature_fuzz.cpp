// No signature text made up by the fuzzer passes for a file it was not made for; the
// first part of the input is the signature, the rest the key text. The same bytes read as a
// trusted comment give each field once or not at all, and as versions compare consistently.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/scratch_file.h"
#include "renewel/signature.h"

namespace {

// The fields named `key`, read the plain way: every one of them, in order.
int CountFields(std::string_view comment, std::string_view key, std::string* last) {
    int n = 0;
    std::size_t at = 0;
    while (at <= comment.size()) {
        std::size_t end = comment.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = comment.size();
        const std::string_view field = comment.substr(at, end - at);
        if (field.substr(0, key.size()) == key) {
            ++n;
            last->assign(field.substr(key.size()));
        }
        at = end + 1;
    }
    return n;
}

void CheckComment(std::string_view comment) {
    const renewel::SignedRelease release = renewel::ParseTrustedComment(comment);
    for (const auto& [key, value] :
         {std::pair<std::string_view, const std::string*>{"file:", &release.file},
          {"version:", &release.version}}) {
        std::string last;
        const int n = CountFields(comment, key, &last);
        const std::string expected = n == 1 ? last : std::string();
        if (*value != expected) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-installer-XXXXXX");
    static const bool written = scratch.Write("#!/bin/sh\necho installer\n", 26);
    if (!written) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\x01');
    std::string_view signature = input.substr(0, split);
    std::string_view key =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    std::string trusted;
    if (renewel::VerifyFileSignature(scratch.path(), signature, key, &trusted) ==
        renewel::SignatureCheck::Valid)
        std::abort();
    (void)renewel::ParsePublisherKey(key);

    CheckComment(input);
    // Versions: never higher than itself, never both ways.
    if (renewel::VersionIsHigher(signature, signature)) std::abort();
    if (renewel::VersionIsHigher(signature, key) && renewel::VersionIsHigher(key, signature))
        std::abort();
    return 0;
}
