// Any file read as a program must give a version no longer than the file, without NULs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "renewel/version_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-elf-XXXXXX");
    if (!scratch.Write(data, size)) return 0;
    const std::string version = renewel::ReadFileVersion(scratch.path());
    if (version.size() > size || version.find('\0') != std::string::npos) std::abort();
    return 0;
}
