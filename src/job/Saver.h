// Decodes a chosen article's reply and saves what it carries, on a thread
// of its own while the job reads on: a picture under its final name or
// nothing of it, a part of a set into the parts store, and the set's
// picture once its last part has come. Whatever the format, it comes to
// one CSaveResult, and StatusText() is the one place that says what a
// result shows.
//
// The job hands on a reply whole (Save) or, one too big to hold, piece by
// piece as it reads them (Begin, then Continue), and asks for the result
// (Result) before it judges the next article: that verdict may depend on
// the name this save adds to the history. Every use of the parts store is
// made here, in the order of the saves.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "decode/ArticleDecoder.h"
#include "history/ContentIndex.h"
#include "job/Article.h"
#include "platform/String.h"
#include "platform/WorkerThread.h"

struct CSaveResult {
    enum class Verdict {
        NoPicture,     // the article carried none (a text): nothing to save
        Saved,         // the picture is under path (identical: a file there held its bytes already)
        CrcError,      // its bytes are not the poster's
        Incomplete,    // not all of it came
        NotDecoded,    // uuencode cut short or garbled: nothing saved, and nothing said
        NotSaved,      // its name cannot be a file's; path names what was refused
        WriteFailed,   // the disk refused path (full, a quota, an I/O error); the pass ends
        PartStored,    // a part waits in the parts store for the rest of its set
        SetAssembled,  // the part completed its set, whose picture is under path
        AlreadySaved,  // its bytes are those of the picture held as held: nothing written
    };
    Verdict verdict = Verdict::NoPicture;
    std::int64_t number = 0;  // the article's
    CString name;             // the file's name as the article gives it: what a status names
    CString recorded;         // for the history, lower-cased; "" for none
    CString path;
    CString reason;           // why the write failed
    CString held;             // AlreadySaved: the name of the picture that holds its bytes
    // The article's, for the history of what was fetched.
    CString group;
    std::int64_t bytes = 0;  // as the server gave them
    CString messageId;
    CString subject;
    bool identical = false;
    bool lost = false;  // a picture was begun and not saved: the article does not count as saved
    // A yEnc part's bytes in its file, from 1.
    bool hasRange = false;
    std::int64_t rangeBegin = 0, rangeEnd = 0;

    bool IsPicture() const { return verdict == Verdict::Saved || verdict == Verdict::SetAssembled; }
};

class CSaver {
public:
    CSaver() = default;
    CSaver(const CSaver&) = delete;
    CSaver& operator=(const CSaver&) = delete;

    // directory: where pictures go, ending in a separator; partsFolder: the
    // parts store's, "" for the current directory.
    void SetFolders(CString directory, CString partsFolder);
    // Every picture saved goes into index (nullptr: none); with skipSame, a
    // picture whose bytes the index holds under another name is not saved
    // (AlreadySaved). The index must outlive the saves.
    void UseContentIndex(history::CContentIndex* index, bool skipSame);

    // A whole reply, decoded and saved while the caller goes on.
    void Save(const CArticle& article, CArticleBody body) { Begin(article, std::move(body)); }
    // The first piece of a reply; the rest follow with Continue, the last
    // one complete. False when the pieces before were refused (a write
    // failed): the result says so, and nothing more is taken.
    void Begin(const CArticle& article, CArticleBody first);
    bool Continue(CArticleBody piece);
    // The reply was cut short: nothing of what was begun stays. A write
    // refused before that is still a result to take.
    void Abandon();

    // A reply decoded as it came, elsewhere (on a connection of several):
    // saved now, on the caller's thread, as Save would have saved it.
    // decoder has had every line, and verdict is what its Finish said.
    CSaveResult SaveDecoded(const CArticle& article, std::unique_ptr<CArticleDecoder> decoder,
                            CArticleDecoder::Result verdict);

    // A save was handed on and its result not yet taken.
    bool Pending() const { return m_bPending; }
    // Waits for the save under way and gives what it came to.
    CSaveResult Result();

    // The name a set's picture will have, once a part has told it.
    CString KnownName(const CString& setKey);
    // Gives up the sets that began before now minus their age limit: their names.
    CStringList DropOldSets(std::time_t now);

    // What the status line shows for result; "" for nothing.
    static CString StatusText(const CSaveResult& result);

private:
    // Asked as a picture is about to get its name, on the thread that
    // commits it: saves are committed one at a time, in the order of the
    // articles, so the first of two copies is the one kept.
    class CContentCheck : public IContentCheck {
    public:
        bool Held(std::int64_t size, const unsigned char* sha256, const CString& name, CString& held) override;
        void Saved(std::int64_t size, const unsigned char* sha256, const CString& finalName) override;

        history::CContentIndex* pIndex = nullptr;
        bool skipSame = true;
        // What the last save came to: the name its bytes are held as.
        bool held = false;
        CString heldName, ownName;
    };

    void Hand(CArticleBody piece);
    // On the saving thread:
    void Feed(const CArticleBody& piece);
    void Finish();
    void Conclude(CArticleDecoder::Result verdict);
    CSaveResult WriteFailure() const;
    CSaveResult FinishPicture(CArticleDecoder::Result verdict);
    CSaveResult StorePart(CArticleDecoder::Result verdict);
    CSaveResult AssembleSet();
    CString PartFailure(const CString& refused, const CString& name) const;

    CString m_strDirectory;
    CString m_strPartsFolder;
    CContentCheck m_check;
    bool m_bPending = false;
    // The save under way: touched by its tasks, and by the job only once
    // they have ended.
    CArticle m_article;
    std::unique_ptr<CArticleDecoder> m_pDecoder;
    CSaveResult m_result;
    bool m_bFinished = false;  // m_result holds what it came to
    CTaskThread m_thread;      // last: it ends before what its tasks use
};
