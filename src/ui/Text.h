// The program keeps texts as bytes; Qt shows them as QString. Texts from
// servers and files need not be UTF-8: they are shown as UTF-8 where they
// are valid UTF-8 and as Latin-1 (which any bytes are) otherwise, and a
// text the user has not changed goes back as the very bytes it came from.
#pragma once

#include <QString>

#include "platform/String.h"

QString FromBytes(const CString& bytes);
// What the user sees in a control, as bytes: the original bytes when the
// control still shows them, else the shown text in UTF-8.
CString ToBytes(const QString& shown, const CString& original = CString());
