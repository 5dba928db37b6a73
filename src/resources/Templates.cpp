/*
 * Describes four dialogs as constant tables and looks up two fixed strings by number. Each
 * template function builds its table on the first call, in a function-local static, and returns a
 * reference to that one object from then on, so callers share it and own nothing. A row follows
 * the field order of Control: id, kind, text, x, y, width, height, then a style that is kNone when
 * left out. The order of rows matters, because it is the tab order. The texts are string literals,
 * so their pointers stay valid for the whole run.
 */
#include "resources/Templates.h"

#include "display/ResourceIds.h"

namespace res {

// The OK button is centred by hand: 125 plus half of its width 42 is 146, half of the dialog's
// 292. A change to either width needs a new x.
const Template& AboutTemplate()
{
    // C++ runs this initialisation once, even when two threads make the first call together.
    static const Template t{IDD_ABOUTBOX, "About Quillmoor", 292, 130, {
        {IDB_TITLE, Kind::Bitmap, "", 13, 13, 128, 84, kSunken},
        {IDOK, Kind::DefPushButton, "OK", 125, 108, 42, 15},
    }};
    return t;
}

const Template& MainTemplate()
{
    // Positions are absolute, so the columns line up only while their numbers agree: in the
    // progress rows the label ends at 76, the bar runs from 83 to 248 and its text starts at 252.
    // The group boxes come after the controls they surround and are sized to contain them;
    // Cumulative Status ends at 172 + 77 = 249, below its last row, which ends at 239. Many rows
    // share the id -1, so a control that must be found at run time needs an id of its own.
    static const Template t{IDD_MAIN, "", 421, 279, {
        {IDC_GO, Kind::DefPushButton, "Go", 365, 12, 47, 14},
        {IDC_STOP, Kind::PushButton, "Stop", 365, 33, 47, 14},
        {IDC_CATCHUP, Kind::AutoCheckBox, "Catch-up", 367, 52, 45, 9},
        {IDC_GROUPS, Kind::PushButton, "&Groups...", 365, 86, 47, 14},
        {IDC_SETUP, Kind::PushButton, "&Setup...", 365, 107, 47, 14},
        {IDC_GROUP_PROGRESS_LABEL, Kind::LeftText, "Group Progress:", 15, 22, 61, 11},
        {IDC_CLOCK, Kind::CenterText, "", 365, 265, 47, 11, kSunken},
        {IDC_GROUP_BAR, Kind::ProgressBar, "", 83, 22, 165, 11},
        {IDC_GROUP_BAR_TEXT, Kind::CenterText, "", 252, 23, 89, 11, kSunken},
        {IDC_ARTICLE_PROGRESS_LABEL, Kind::LeftText, "Article Progress:", 15, 38, 61, 11},
        {IDC_ARTICLE_BAR, Kind::ProgressBar, "", 83, 38, 165, 11},
        {IDC_ARTICLE_BAR_TEXT, Kind::CenterText, "", 252, 39, 89, 11, kSunken},
        {IDC_LINES_DECODED_LABEL, Kind::LeftText, "Lines Decoded:", 15, 84, 61, 13},
        {IDC_LINES_BAR, Kind::ProgressBar, "", 83, 84, 165, 11},
        {IDC_LINES_BAR_TEXT, Kind::CenterText, "", 252, 84, 89, 11, kSunken},
        {-1, Kind::RightText, "Subject:", 15, 100, 61, 13},
        {IDC_SUBJECT, Kind::LeftText, "", 83, 100, 258, 19, kSunken},
        {-1, Kind::RightText, "Saving To:", 15, 124, 61, 10},
        {IDC_SAVING_TO, Kind::LeftText, "", 83, 124, 258, 11, kSunken},
        {-1, Kind::RightText, "From:", 15, 140, 61, 10},
        {IDC_FROM, Kind::LeftText, "", 83, 140, 258, 11, kSunken},
        {-1, Kind::RightText, "Bytes Transferred:", 48, 190, 61, 10},
        {IDC_BYTES_TRANSFERRED, Kind::CenterText, "0", 116, 190, 52, 11, kSunken},
        {IDC_BYTES_PER_SEC, Kind::CenterText, "0", 176, 190, 52, 11, kSunken},
        {-1, Kind::LeftText, "Bytes/Sec", 236, 190, 42, 10},
        {IDC_BINARY_BYTES_PER_SEC, Kind::CenterText, "0", 176, 209, 52, 11, kSunken},
        {-1, Kind::LeftText, "Binary Bytes/Sec", 236, 209, 81, 10},
        {-1, Kind::RightText, "Articles Scanned:", 48, 209, 61, 10},
        {IDC_ARTICLES_SCANNED, Kind::CenterText, "0", 116, 209, 52, 11, kSunken},
        {IDC_HISTORY_SKIPPED, Kind::CenterText, "0", 176, 228, 52, 11, kSunken},
        {-1, Kind::LeftText, "History Files Skipped", 236, 228, 81, 10},
        {-1, Kind::RightText, "Articles Saved:", 48, 228, 61, 10},
        {IDC_ARTICLES_SAVED, Kind::CenterText, "0", 116, 228, 52, 11, kSunken},
        {IDC_STATUS, Kind::LeftText, "  Ready...", 8, 265, 350, 11, kSunken},
        {-1, Kind::GroupBox, "", 8, 8, 346, 51},
        {-1, Kind::GroupBox, "Current Article", 8, 70, 346, 91},
        {-1, Kind::GroupBox, "Cumulative Status", 8, 172, 346, 77},
        {IDC_CLOSE, Kind::PushButton, "&Close", 365, 150, 47, 14},
    }};
    return t;
}

const Template& SetupTemplate()
{
    // Each caption stands directly before the field it names, and the pair should move together:
    // in classic dialogs the & letter of a caption leads to the next control that takes input.
    // Those letters are all different here, so a new caption needs an unused one. The height 51 of
    // the host and security boxes takes in the dropped-down list, as is usual for such controls;
    // closed, they do not cover the rows below, although 7 + 51 = 58 reaches past the Port row at
    // 23.
    static const Template t{IDD_SETUP, "Quillmoor Setup", 315, 198, {
        {-1, Kind::RightText, "&Host:", 17, 9, 67, 11},
        {IDC_SETUP_HOST, Kind::DropDownCombo, "", 88, 7, 159, 51, kVScroll | kAutoHScroll},
        {-1, Kind::RightText, "&Port:", 17, 26, 67, 11},
        {IDC_SETUP_PORT, Kind::Edit, "", 88, 23, 28, 13, kAutoHScroll},
        {-1, Kind::RightText, "&Time-out (s):", 120, 26, 49, 11},
        {IDC_SETUP_TIMEOUT, Kind::Edit, "", 173, 23, 37, 13, kAutoHScroll},
        {-1, Kind::RightText, "&Download Directory:", 17, 42, 67, 11},
        {IDC_SETUP_DIRECTORY, Kind::Edit, "", 88, 41, 159, 13, kAutoHScroll},
        {-1, Kind::RightText, "Mi&n Lines:", 17, 62, 67, 11},
        {IDC_SETUP_MINLINES, Kind::Edit, "", 88, 60, 36, 13, kAutoHScroll},
        {-1, Kind::RightText, "Ma&x Lines:", 129, 62, 40, 11},
        {IDC_SETUP_MAXLINES, Kind::Edit, "", 173, 60, 37, 13, kAutoHScroll},
        {-1, Kind::RightText, "Subject &Include:", 17, 81, 67, 11},
        {IDC_SETUP_SUBJECTINCL, Kind::Edit, "", 88, 78, 68, 13, kAutoHScroll},
        {-1, Kind::CenterText, "And...", 157, 81, 20, 11},
        {IDC_SETUP_SUBJECTINCL2, Kind::Edit, "", 180, 79, 68, 13, kAutoHScroll},
        {-1, Kind::RightText, "Subject &Exclude:", 17, 99, 67, 11},
        {IDC_SETUP_SUBJECTEXCL, Kind::Edit, "", 88, 96, 159, 13, kAutoHScroll},
        {-1, Kind::RightText, "&Group Include", 17, 115, 67, 11},
        {IDC_SETUP_GROUPINCL, Kind::Edit, "", 88, 112, 159, 13, kAutoHScroll},
        {-1, Kind::RightText, "&User:", 17, 133, 67, 11},
        {IDC_SETUP_USER, Kind::Edit, "", 88, 130, 100, 13, kAutoHScroll},
        {-1, Kind::RightText, "Pass&word:", 17, 149, 67, 11},
        {IDC_SETUP_PASSWORD, Kind::Edit, "", 88, 146, 100, 13, kAutoHScroll | kPassword},
        {-1, Kind::RightText, "Se&curity:", 17, 165, 67, 11},
        {IDC_SETUP_SECURITY, Kind::DropDownList, "", 88, 162, 70, 51},
        {IDC_SETUP_MULTIPART, Kind::AutoCheckBox, "Assemble &multi-part posts", 88, 180, 159, 10},
        {IDOK, Kind::DefPushButton, "OK", 255, 7, 50, 14},
        {IDCANCEL, Kind::PushButton, "Cancel", 255, 24, 50, 14},
    }};
    return t;
}

const Template& GroupSelectTemplate()
{
    // Only the left list is sorted. The right one keeps the order its entries are given, which is
    // what Up and Down need to have a meaning; kSorted there would defeat them. Stop is the one
    // control that starts disabled, so it has to be enabled before it can be used.
    static const Template t{IDD_GROUPSELECT, "Quillmoor Group Select", 410, 159, {
        {-1, Kind::LeftText, "All Groups:", 7, 7, 74, 10},
        {IDC_ALLGROUPS, Kind::ListBox, "", 7, 17, 155, 103, kSorted | kNotify | kVScroll | kHScroll},
        {IDC_ADDGROUP, Kind::PushButton, ">>", 169, 35, 19, 14},
        {IDC_REMOVEGROUP, Kind::PushButton, "<<", 169, 59, 19, 14},
        {-1, Kind::LeftText, "Active Groups:", 194, 7, 74, 10},
        {IDC_ACTIVEGROUPS, Kind::ListBox, "", 194, 17, 155, 103, kNotify | kVScroll | kHScroll},
        {IDC_MOVEUP, Kind::PushButton, "Up", 250, 124, 23, 12},
        {IDC_MOVEDOWN, Kind::PushButton, "Down", 283, 124, 23, 12},
        {IDOK, Kind::DefPushButton, "OK", 358, 7, 45, 14},
        {IDCANCEL, Kind::PushButton, "Cancel", 358, 27, 45, 14},
        {IDC_REFRESH, Kind::PushButton, "Refresh", 358, 47, 45, 14},
        {IDC_STOPREFRESH, Kind::PushButton, "Stop", 358, 67, 45, 14, kDisabled},
        {IDC_GROUPS_STATUS, Kind::LeftText, "  Ready...", 7, 143, 396, 9, kSunken},
    }};
    return t;
}

// The result is never null and must not be freed. An unknown number gives an empty string, not an
// error.
const char* LoadString(int id)
{
    switch (id) {
    case IDS_ABOUTBOX: return "&About Quillmoor...";
    case IDP_SOCKETS_INIT_FAILED: return "Windows sockets initialization failed.";
    default: return "";
    }
}

}  // namespace res
