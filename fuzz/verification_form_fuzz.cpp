// The verification page as the checker reads it: any page gives five values, the code
// image's address stays on the verification host, and judging where the typed code may go
// holds up for any action.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "orvanta/core/engine/download.h"
#include "orvanta/core/engine/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const orvanta::WString page = orvanta::Utf8ToWideAll(bytes);
    const orvanta::VerificationForm form = orvanta::ReadVerificationForm(page);
    const orvanta::WString host = u"http://verify.test:8080";
    const orvanta::WString image = orvanta::BuildImageAddress(host, form);
    if (image.rfind(host + u"/cgi-bin/genimg?", 0) != 0) std::abort();
    const orvanta::WString prefix = orvanta::BuildSubmissionPrefix(form);
    if (prefix.rfind(form.action, 0) != 0) std::abort();
    if (prefix.size() < 12 || prefix.compare(prefix.size() - 12, 12, u"&verifycode=") != 0)
        std::abort();

    // Whatever the action, judging it as the target of the typed code must hold up.
    orvanta::FetchContext context;
    context.settings.verifyHost = "http://verify.test:8080";
    context.settings.searchHost = "http://search.test";
    (void)orvanta::SubmissionTargetAllowed(orvanta::WideToUtf8(form.action), context);
    (void)orvanta::SubmissionTargetAllowed(orvanta::WideToUtf8(prefix + u"1234"), context);
    return 0;
}
