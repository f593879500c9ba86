// The viewer's application object: prepares Chromium, creates the Qt application, runs the main
// window and ends when it closes.
#pragma once

class CVistrelApp final {
public:
    CVistrelApp() = default;
    CVistrelApp(const CVistrelApp&) = delete;
    CVistrelApp& operator=(const CVistrelApp&) = delete;

    // Runs the viewer; the exit status of the process. `programPath` is argv[0], the only
    // part of the command line the viewer passes on.
    int InitInstance(const char* programPath);
};
