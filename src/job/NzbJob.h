// Fetching the files an NZB file lists: a pass whose articles come from the
// NZB instead of a group's scan. Every segment is asked for by its
// Message-ID over the main server's connections (no group selected), what
// the main server lacks or gives damaged from each fill server in turn; the
// segments of a file are its parts, joined in their numbered order (yEnc at
// their offsets, uuencode line after line) and checked by their sizes and
// CRCs, and the file is saved by the pass's own rules: complete or absent,
// never over another file, into the history. The word lists and the line
// range do not apply: the user chose the file. A file with a segment that no
// server has is not saved; the others are.
//
// It runs as the pass runs (a thread, the same window calls, one
// WM_JOB_DONE) and holds the same lock on the directory.
#pragma once

#include <cstddef>
#include <vector>

#include "job/ProcessGroups.h"
#include "nzb/NzbFile.h"

// One NZB file to fetch, as read.
struct CNzbInput {
    CString path;
    nzb::CNzb nzb;
};

class CNzbJob : public CProcessGroups {
public:
    explicit CNzbJob(std::vector<CNzbInput> inputs);
    ~CNzbJob() override;

    // Creates a job for the main window and starts its thread at once.
    static CNzbJob* BeginThread(IWindowCalls* pMainWnd, std::vector<CNzbInput> inputs);

    BOOL InitInstance() override;

    // Files that could not be fetched whole, once the job has ended.
    int Incomplete() const { return m_nIncomplete; }

    // Where the segments of the files being fetched wait for the rest of
    // their file: a folder of the job's own beside the history, gone when
    // the job ends (one a killed job left is removed by the next).
    static constexpr const char* kPartsPrefix = "NzbParts.";

private:
    // One file of an NZB: its articles in the range, in the order they join.
    struct CEntry {
        std::size_t input = 0;
        std::size_t first = 0;
        std::size_t count = 0;
        CString name;
    };

    void RunImport();
    bool BeginImport();
    bool MakePartsFolder();
    void RemovePartsFolders(bool ownOnly);
    void BuildRange();
    JobOutcome FetchAll();
    // One file's segments in turn; false when the job ends with outcome.
    bool FetchFile(const CEntry& entry, JobOutcome& outcome);
    // saved: set once the file is there.
    bool ApplySegment(const CArticle& article, CFetched& fetched, bool& saved);
    void ShowNotes();
    JobOutcome ShowEnd(JobOutcome outcome);

    std::vector<CNzbInput> m_inputs;
    std::vector<CArticle> m_range;
    std::vector<CEntry> m_entries;
    CString m_strPartsFolder;
    CString m_strMainFailure;  // why the main server could not be used, when it could not
    int m_nIncomplete = 0;
};
