// The dialog templates and the string table, as data: every control with
// its ID, kind, text, position and size in dialog units, and its style.
// Toolkit-free; the dialog builder turns a template into widgets.
#pragma once

#include <vector>

namespace res {

enum class Kind {
    PushButton,
    DefPushButton,
    AutoCheckBox,
    LeftText,
    RightText,
    CenterText,
    GroupBox,
    Edit,
    DropDownCombo,
    DropDownList,  // a choice among fixed entries, nothing typed
    ListBox,
    ProgressBar,
    Bitmap,
};

enum Style : unsigned {
    kNone = 0,
    kSunken = 1u << 0,     // sunken border
    kSorted = 1u << 1,     // list box keeps its entries sorted
    kDisabled = 1u << 2,   // starts disabled
    kVScroll = 1u << 3,
    kHScroll = 1u << 4,
    kNotify = 1u << 5,     // tells the dialog of clicks and double-clicks
    kAutoHScroll = 1u << 6,
    kPassword = 1u << 7,   // an edit box that shows its text as dots
};

struct Control {
    int id;  // -1: a control the program never addresses
    Kind kind;
    const char* text;
    int x, y, cx, cy;  // dialog units
    unsigned style = kNone;
};

struct Template {
    int id;
    const char* caption;
    int cx, cy;  // dialog units
    std::vector<Control> controls;  // in tab order
};

const Template& AboutTemplate();        // 100
const Template& MainTemplate();         // 102
const Template& SetupTemplate();        // 129
const Template& GroupSelectTemplate();  // 130

// String table: 101 and 103; "" for any other number.
const char* LoadString(int id);

}  // namespace res
