// The filter vocabulary: ':'-separated word lists, a case-blind search for
// any of their words, and the fields of an article's header. Plain functions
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
// When field (one header field, unfolded) is named name, letters compared
// without case (as mail and news headers are), sets value to its body: the text after the
// colon without the blanks that begin it, its line end kept. false otherwise.
bool HeaderField(const CString& field, const char* name, CString& value);

// Gathers a header's lines into fields, unfolded: a
// line that begins with a blank continues the field before it, and the line
// end between them goes.
class CHeaderFields {
public:
    // Takes the next line of the header, its line end included. true when
    // the field before it is complete: Field() holds it.
    bool Add(const CString& line);
    // The header has ended: true when a last field is there to take.
    bool End();
    const CString& Field() const { return m_strReady; }

private:
    CString m_strGathering;
    CString m_strReady;
};
