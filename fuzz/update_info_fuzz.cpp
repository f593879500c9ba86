// Any description either gives all three values or none of them from a failed read; the
// values never hold more than the document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "renewel/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-xml-XXXXXX");
    if (!scratch.Write(data, size)) return 0;
    const renewel::UpdateInfo info = renewel::ParseUpdateInfo(scratch.path());
    if (info.version.size() + info.pageUrl.size() + info.setupUrl.size() > size) std::abort();
    return 0;
}
