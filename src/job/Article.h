// An article as the pass knows it from its scan on, and the lines of its
// reply as they came. Both are values: the judging, the fetch, the saving
// and the recording each take the article they work on, so that the one
// being judged and the one whose reply is being read (requests go ahead of
// replies) never share a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/PartMarker.h"
#include "platform/String.h"
#include "platform/Time.h"

struct CArticle {
    CString group;
    std::int64_t number = 0;
    CString messageId;  // "" when the scan gave none
    // As shown in the current-article panel: with their line ends.
    CString subject;
    CString from;
    std::int64_t lines = 0;   // the Lines value: the total of the Lines Decoded bar
    bool hasLines = false;    // one that gives none is not size-tested
    std::int64_t bytes = 0;   // its size as the server gives it; 0 when unknown or absurd
    std::int64_t date = 0;    // when it was posted (seconds since 1970), from the overview; 0 when unknown
    // Its subject names it part part.part of a set (while multi-part posts
    // are on); setKey names that set in the parts store.
    bool bPart = false;
    CPartMarker part;
    CString setKey;
};

// The poster is part of a set's key: two posters' "pic.jpg (1/2)" are two sets.
inline CString SetKeyOf(const CPartMarker& part, const CString& from)
{
    return part.rest + "\t" + WithoutLineEnd(from);
}

// " (part k of n)" for a part of a set, "" for a whole picture: what the
// Saving To line adds to the name.
inline CString PartOfText(const CArticle& article)
{
    if (!article.bPart) return CString();
    return " (part " + std::to_string(article.part.part) + " of " + std::to_string(article.part.total) + ")";
}

// Lines of an article's reply, in the order they came: all of a reply small
// enough to hold, or one piece of a longer one.
struct CArticleBody {
    CString text;  // the lines, each with its line end and a NUL, doubled dots undone
    // Each line's length, in order: a line may hold a NUL of its own.
    std::vector<std::uint32_t> lengths;
    bool complete = false;  // up to the terminating line
    CTime started;          // when its first line was asked for

    void Add(const char* data, std::size_t len)
    {
        text.append(data, len);
        text += '\0';
        lengths.push_back(std::uint32_t(len));
    }
    // Hands take(data, len) each line in turn (data[len] is its NUL) while
    // take returns true.
    template <class Take>
    void ForEachLine(Take take) const
    {
        const char* p = text.c_str();
        for (const std::uint32_t len : lengths) {
            if (!take(p, std::size_t(len))) return;
            p += len + 1;
        }
    }
};
