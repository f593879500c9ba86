// The verification-code episode: recognising the search engine's code page, reading its form,
// asking the user for the code and sending it, all on the engine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "orvanta/core/engine/download.h"

namespace orvanta {

// What the user did with the code image.
enum class VerificationAction : std::int32_t {
    Cancel = 0,  // closed, Esc, or the countdown ran out: nothing is sent
    Submit = 1,  // `code` holds the text typed (the episode trims it)
    Reload = 2,  // "看不清楚": fetch a new image and ask again
    // Nobody is left to answer (orvanta-check's standard input has ended): every later
    // episode would end the same way, so the check stops.
    NoAnswer = 3,
};

struct VerificationRequest {
    std::string imagePath;    // the code image just downloaded (vcode.jpg in the private folder)
    bool imageLoaded = true;  // false when the download brought nothing decodable to show
    std::int32_t secondsLeft = 30;  // countdown to show; at 0 the prompt answers Cancel
};

struct VerificationAnswer {
    VerificationAction action = VerificationAction::Cancel;
    WString code;                  // for Submit
    std::int32_t secondsLeft = 0;  // for Reload: what the countdown showed when asked
};

// The code prompt (the verification code dialog in the desktop program, standard input in
// orvanta-check).
// AskCode is synchronous: it returns when the user has answered, asked for a new image, or
// the countdown has run out. An empty code is the prompt's own business ("请输入验证码！" and
// keep waiting); if one comes back anyway the episode sends nothing.
class VerificationPrompt {
public:
    virtual ~VerificationPrompt() = default;
    virtual VerificationAnswer AskCode(const VerificationRequest& request) = 0;
    // The code image could not be downloaded after a few tries (kImageTroubleText is on the
    // status line): true to keep trying, false to stop the check.
    virtual bool ContinueAfterImageTrouble() { return true; }
};

// Status-line text when the code image cannot be downloaded.
extern const char16_t kImageTroubleText[];

// The five values of the verification form.
struct VerificationForm {
    WString action;
    WString url;
    WString vcode;
    WString id;
    WString di;
};

// The five form values by their markers; a missing marker gives an empty value.
VerificationForm ReadVerificationForm(WStringView pageText);

// "%s?url=%s&vcode=%s&id=%s&di=%s&verifycode=", the values verbatim.
WString BuildSubmissionPrefix(const VerificationForm& form);
// verifyHost (with scheme) + "/cgi-bin/genimg?" + vcode.
WString BuildImageAddress(WStringView verifyHost, const VerificationForm& form);

// Whether a form's action (or a redirect of the submission) may receive the typed code: an
// http(s) address without user info whose scheme, host and port, as curl reads them, are
// those of the verification host or of the search host.
bool SubmissionTargetAllowed(const std::string& address, const FetchContext& context);

// Runs one episode for a verification page found by a download into pagePath: loads the code
// image (retrying every second until it arrives or the run is stopped; after every few failed
// tries the trouble is shown and the prompt asked whether to go on), asks the prompt, and
// downloads the submission into pagePath. Returns when the prompt is done; what counts
// afterwards is what pagePath holds.
void RunVerificationEpisode(const WString& pageText, const std::string& pagePath,
                            FetchContext& context);

// The episode for a verification page a download brought into pagePath, unless no prompt is
// set, the run is stopped or the episodes already nest too deep.
void AnswerVerificationPage(const WString& pageText, const std::string& pagePath,
                            FetchContext& context);

}  // namespace orvanta
