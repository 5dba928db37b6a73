// The part marker of a subject: the last "(k/N)" or "[k/N]" in it, leading
// zeros allowed. When its N is above 1, the subject names part k of a set
// of N posts.
#pragma once

#include "platform/String.h"

struct CPartMarker {
    int part = 0;
    int total = 0;
    // The subject without its marker and without its line end: with the
    // poster, it names the set.
    CString rest;
};

// False when the subject carries no marker of a set.
bool FindPartMarker(const CString& subject, CPartMarker& marker);
