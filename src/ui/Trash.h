// Moving a picture to the desktop's Trash, laid out as freedesktop.org's
// Trash is everywhere, so that a picture deleted by mistake can be put back from
// any file manager. A picture on the home trash's file system goes to the
// home trash ($XDG_DATA_HOME/Trash, ~/.local/share/Trash when unset),
// filled by hand: the info file first, made exclusively so that two
// programs never take one name, then the picture, renamed. One on another
// file system goes to that file system's trash by Qt's own move; where Qt
// cannot, to the home trash, copied and then removed.
#pragma once

#include <QString>

class CTrash {
public:
    // True when path is no longer where it was and lies in a trash; error
    // says why not otherwise.
    static bool MoveToTrash(const QString& path, QString* error = nullptr);
    // The home trash, by the hand-made way only (what MoveToTrash falls
    // back to); trashedAs receives the file's new path.
    static bool MoveToHomeTrash(const QString& path, QString* error = nullptr, QString* trashedAs = nullptr);
    static QString HomeTrash();
};
