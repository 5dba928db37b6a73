// Whether an article is worth fetching: its size in lines, the subject's
// word lists, the history and the rules for parts of sets. It changes
// nothing: a verdict says what matched, and the pass counts and logs the
// history's skips, so that a look ahead of an article's turn asks the same
// question as the turn itself.
#pragma once

#include <cstdint>
#include <vector>

#include "history/HistoryList.h"
#include "job/Article.h"
#include "job/JobSettings.h"

// The first Lines, Subject and From fields of a header, in the order they
// came: a header is judged field by field, and what a field decides can
// keep a later one from being looked at.
class CHeadFields {
public:
    enum class Kind { Lines, Subject, From };
    struct CField {
        Kind kind;
        CString value;  // its body, line end kept
    };

    // Takes one header field, unfolded; only the first of each kind counts.
    void Take(const CString& field);
    const std::vector<CField>& Fields() const { return m_fields; }

private:
    std::vector<CField> m_fields;
};

class CSelection {
public:
    struct CVerdict {
        bool chosen = true;
        // Rejected because its subject names a saved file: what matched, and
        // the subject as it was compared, for the count and the activity log.
        bool inHistory = false;
        CHistoryMatcher::Match match;
        CString upperSubject;
    };

    // Both are read at every question: the history grows during a pass.
    CSelection(const CJobSettings& settings, const CHistoryList& history)
        : m_settings(settings), m_history(history)
    {
    }

    bool LinesInRange(std::int64_t lines) const
    {
        return lines >= m_settings.minLines && lines <= m_settings.maxLines;
    }
    // A subject's marker makes its article a part of a set while multi-part
    // posts are on.
    bool PartOf(const CString& subject, CPartMarker& marker) const;
    // The word lists, then the history.
    CVerdict JudgeSubject(const CString& subject) const;

    // An article the overview gave: the subject first, then the size where
    // it gives one (the order headers usually come in).
    CVerdict Judge(const CArticle& article) const;
    // The same, for asking ahead of the article's turn: the history only
    // grows during a pass, so an article not chosen here is not chosen in
    // its turn either.
    bool WouldChoose(const CArticle& article) const { return Judge(article).chosen; }

    // A header's fields in the order they came, into article, which holds
    // what the header before it left: once the verdict is a rejection no
    // later Lines or Subject is looked at, and a field the header lacks
    // keeps the value before it. From is taken whatever the verdict.
    CVerdict JudgeHeader(const CHeadFields& fields, CArticle& article) const;

private:
    const CJobSettings& m_settings;
    const CHistoryList& m_history;
};
