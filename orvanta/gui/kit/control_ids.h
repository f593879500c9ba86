// The control ids of Orvanta's windows, one enum per window. Tests find controls by them, and
// the completion panel's stylesheet names one, so they stay fixed.
#pragma once

namespace orvanta {

// Shared by the three borderless windows.
enum CaptionButtonId : int { kCloseButton = 2, kMinimiseButton = 1014, kHelpButton = 1015 };

enum MainWindowId : int {
    kViewerTile = 1000,
    kJobTile = 1001,
    kHelpCentreTile = 1002,
    kStartTile = 1003,
};

enum SelectionDialogId : int {
    kPathBox = 1002,
    kBrowseButton = 1003,
    kStartButton = 1004,
    kSelectionCaption = 1006,
};

enum CheckingDialogId : int {
    kLogBox = 1007,
    kStatusLine = 1008,
    kElapsedTime = 1009,
    kReturnButton = 1012,
    kStatusCaption = 1013,
    kCompletionPanel = 1018,
    kPanelIcon = 1019,
    kReportName = 1020,
    kReportPath = 1021,
    kOpenReportLink = 1022,
    kOpenFolderLink = 1023,
    kPanelRule = 1024,
    kResultLine = 1025,
    kSecondFigure = 1026,  // under the result line: the figure without quotations
};

enum CodeDialogId : int {
    kOkButton = 1,
    kReloadButton = 1000,
    kCodePicture = 1014,
    kCountdown = 1015,
    kCodeEdit = 1016,
};

}  // namespace orvanta
