// The viewer's application object: prepares Chromium, creates the Qt application, runs the main
// window and ends when it closes.
#pragma once

namespace vistrel {

class ViewerApplication final {
public:
    ViewerApplication() = default;
    ViewerApplication(const ViewerApplication&) = delete;
    ViewerApplication& operator=(const ViewerApplication&) = delete;

    // Runs the viewer; the exit status of the process. `programPath` is argv[0], the only
    // part of the command line the viewer passes on.
    int Run(const char* programPath);
};

}  // namespace vistrel
