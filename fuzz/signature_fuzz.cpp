// No signature text made up by the fuzzer passes for a file it was not made for; the
// first part of the input is the signature, the rest the key text.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/scratch_file.h"
#include "renewel/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-installer-XXXXXX");
    static const bool written = scratch.Write("#!/bin/sh\necho installer\n", 26);
    if (!written) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\x01');
    std::string_view signature = input.substr(0, split);
    std::string_view key =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    if (renewel::VerifyFileSignature(scratch.path(), signature, key) ==
        renewel::SignatureCheck::Valid)
        std::abort();
    return 0;
}
