// Numbers of the dialog templates, controls, strings, icon and bitmap.
#pragma once

namespace res {

// Templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_MAIN = 102;
constexpr int IDD_SETUP = 129;
constexpr int IDD_GROUPSELECT = 130;

// Icon, bitmap, strings.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDB_TITLE = 135;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDP_SOCKETS_INIT_FAILED = 103;

// The values Windows itself gives these two buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Main window.
constexpr int IDC_SETUP = 1000;
// The console window prints each text set under this ID as a line, except in quiet mode, and
// repeats the last one at the end of its summary.
constexpr int IDC_STATUS = 1001;
constexpr int IDC_GROUPS = 1002;
constexpr int IDC_CLOSE = 1003;
constexpr int IDC_GO = 1012;
constexpr int IDC_ARTICLE_PROGRESS_LABEL = 1014;
constexpr int IDC_LINES_DECODED_LABEL = 1015;
constexpr int IDC_SUBJECT = 1020;
constexpr int IDC_SAVING_TO = 1021;
constexpr int IDC_STOP = 1022;
constexpr int IDC_ARTICLES_SCANNED = 1023;
constexpr int IDC_GROUP_PROGRESS_LABEL = 1025;
constexpr int IDC_FROM = 1028;
constexpr int IDC_BYTES_TRANSFERRED = 1029;
constexpr int IDC_BYTES_PER_SEC = 1030;
constexpr int IDC_ARTICLES_SAVED = 1031;
constexpr int IDC_HISTORY_SKIPPED = 1032;
constexpr int IDC_CLOCK = 1033;
constexpr int IDC_BINARY_BYTES_PER_SEC = 1035;
// SetProgress finds a bar's text by adding IDC_GROUP_BAR_TEXT - IDC_GROUP_BAR, which is 3, to the
// bar's ID: 1037 leads to 1040. The three bars and their three texts therefore have to keep the
// same order and distance.
constexpr int IDC_GROUP_BAR = 1036;
constexpr int IDC_ARTICLE_BAR = 1037;
constexpr int IDC_LINES_BAR = 1038;
constexpr int IDC_GROUP_BAR_TEXT = 1039;
constexpr int IDC_ARTICLE_BAR_TEXT = 1040;
constexpr int IDC_LINES_BAR_TEXT = 1041;
constexpr int IDC_CATCHUP = 1042;

// Setup dialog.
constexpr int IDC_SETUP_PORT = 1024;
// Some numbers from here on repeat those of the main window: 1025, and 1028 to 1031. An ID tells
// controls apart only within its own dialog, so a map or switch by ID must serve a single window.
constexpr int IDC_SETUP_DIRECTORY = 1025;
constexpr int IDC_SETUP_MAXLINES = 1026;
constexpr int IDC_SETUP_MINLINES = 1027;
constexpr int IDC_SETUP_SUBJECTINCL2 = 1028;
constexpr int IDC_SETUP_SUBJECTEXCL = 1029;
constexpr int IDC_SETUP_GROUPINCL = 1030;
constexpr int IDC_SETUP_SUBJECTINCL = 1031;
constexpr int IDC_SETUP_HOST = 1046;
constexpr int IDC_SETUP_MULTIPART = 1047;
constexpr int IDC_SETUP_USER = 1050;
constexpr int IDC_SETUP_PASSWORD = 1051;
constexpr int IDC_SETUP_SECURITY = 1052;
constexpr int IDC_SETUP_TIMEOUT = 1053;

// Group Select dialog.
constexpr int IDC_ALLGROUPS = 1004;
constexpr int IDC_ACTIVEGROUPS = 1005;
constexpr int IDC_ADDGROUP = 1006;
constexpr int IDC_REMOVEGROUP = 1007;
constexpr int IDC_REFRESH = 1008;
constexpr int IDC_GROUPS_STATUS = 1011;
// The same number as IDC_STOP, which belongs to the main window.
constexpr int IDC_STOPREFRESH = 1022;
constexpr int IDC_MOVEDOWN = 1048;
constexpr int IDC_MOVEUP = 1049;

}  // namespace res
