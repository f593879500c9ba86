// The updater's record files (the refused offer, the pause after a failed hand-over) hold
// whatever the disk holds: reading them never goes wrong, only the exact record of this offer
// counts as refused, a stamp out of range never pauses, and what the updater writes reads
// back as written.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "renewel/check_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile record("/tmp/orvanta-fuzz-record-XXXXXX");
    if (!record.Write(data, size)) return 0;
    renewel::UpdateInfo info;
    info.version = "2.0.1";
    info.pageUrl = "http://update.test/page";
    info.setupUrl = "http://update.test/download/OrvantaSetup";
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string exact = info.version + "\n" + info.pageUrl + "\n" + info.setupUrl + "\n";
    if (renewel::WasRefused(record.path(), info) != (text == exact)) std::abort();
    const bool paused = renewel::WasPostponed(record.path(), info, std::chrono::hours(1));
    if (paused && text.rfind(exact, 0) != 0) std::abort();
    (void)renewel::WasPostponed(record.path(), info, std::chrono::milliseconds(0));

    renewel::RememberRefused(record.path(), info);
    if (!renewel::WasRefused(record.path(), info)) std::abort();
    renewel::RememberPostponed(record.path(), info);
    if (!renewel::WasPostponed(record.path(), info, std::chrono::hours(1))) std::abort();
    return 0;
}
