// The filter vocabulary: ':'-separated word lists, a case-blind search for
// any of their words, and the value of a tagged header line. Plain functions
// of their arguments, safe on any thread.
#pragma once

#include "platform/String.h"

// Appends the words of text to list: the pieces between successive ':'
// characters, in order, empty pieces included (an empty text is one empty
// word). The split is always at ':'; sep is accepted for the callers' sake.
// Returns the number of words appended.
int SplitWordList(CString text, char sep, CStringList& list);
// The same into a list that is emptied first.
int ReplaceWordList(CString text, char sep, CStringList& list);
// 1 when some word of list occurs in text, letters a to z compared without
// case; an empty word occurs in every text. 0 otherwise, and for an empty list.
int ContainsNoCase(const CStringList& list, CString text);
// The rest of line after tag when line begins with tag (case-sensitive),
// its line end included; otherwise the empty string.
CString HeaderValue(const CString& line, const CString& tag);
