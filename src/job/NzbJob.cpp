#include "job/NzbJob.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "decode/PartSets.h"
#include "filter/PartMarker.h"
#include "history/HistoryFiles.h"

namespace {

bool DirectoryUsable(const CString& dir)
{
    struct stat st;
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.c_str(), X_OK) == 0;
}

CString FileWord(std::size_t n) { return n == 1 ? " file" : " files"; }

}  // namespace

CNzbJob::CNzbJob(std::vector<CNzbInput> inputs) : m_inputs(std::move(inputs)) {}

// The thread uses what this class holds: it ends before any of it goes.
CNzbJob::~CNzbJob() { Join(); }

CNzbJob* CNzbJob::BeginThread(IWindowCalls* pMainWnd, std::vector<CNzbInput> inputs)
{
    CNzbJob* job = new CNzbJob(std::move(inputs));
    job->CreateThread(pMainWnd);
    return job;
}

BOOL CNzbJob::InitInstance()
{
    m_settings = CJobSettings::Read();
    UseSettings(m_pMainWnd);
    ShowNothingYet();
    RunImport();
    return TRUE;
}

void CNzbJob::RunImport()
{
    if (!BeginImport()) return;
    JobOutcome outcome = FetchAll();
    m_pool->EndRange();
    ShowNotes();
    ShowFromFills();
    // Nothing could be asked of the main server, and no fill server had
    // anything: the failure to connect is what the job came to.
    if (!m_pool->MainServerReached() && m_nSaved == 0 && outcome == JobOutcome::Complete)
        outcome = JobOutcome::ConnectFailed;
    DropPool();
    RemovePartsFolders(/*ownOnly=*/true);
    outcome = ShowEnd(outcome);
    if (!SaveHistoryList()) outcome = JobOutcome::HistoryNotSaved;
    EndPass(outcome);
}

// The checks a pass makes before it fetches anything, the same lock, and
// the history it saves into.
bool CNzbJob::BeginImport()
{
    CProgressDisplay display = Display();
    if (m_passLock.TryLock(kPassLockFile) == CFileLock::Busy) {
        display.SetStatusText("Another pass is running in this directory");
        EndPass(JobOutcome::AnotherPass);
        return false;
    }
    RemoveStaleTemporaries(m_settings.downloadDirectory);
    RemovePartsFolders(/*ownOnly=*/false);
    if (!DirectoryUsable(m_settings.downloadDirectory)) {
        m_pMainDlg->MessageBox("Unable to open download directory:\n\n" + m_settings.downloadDirectory);
        EndPass(JobOutcome::NoDirectory);
        return false;
    }
    if (!MakePartsFolder()) {
        display.SetStatusText("Unable to write " + CString(kPartsPrefix) + "*: " + std::strerror(errno));
        EndPass(JobOutcome::WriteFailed);
        return false;
    }
    m_fetcher.ResetCount();
    m_nScanned = m_nSaved = m_nBinarySeconds = m_nSkipped = 0;
    m_fromFill.assign(m_settings.fills.size() + 1, 0);
    m_timeStart = CTime::GetCurrentTime();
    LoadHistoryFile(history::kHistoryFile);
    // What an import saves is indexed, and what is held already is not
    // written again, as in a pass.
    LoadContentIndex();
    BuildRange();
    display.SetStatusText("Connecting to " + m_settings.server.host);
    m_pool = std::make_unique<CFetchPool>(m_settings, m_wakeup, m_strPartsFolder);
    m_pool->BeginRange(CString(), m_range, std::vector<bool>(m_range.size(), true));
    return true;
}

bool CNzbJob::MakePartsFolder()
{
    char name[] = "NzbParts.XXXXXX";
    if (!::mkdtemp(name)) return false;
    m_strPartsFolder = CString(name) + "/";
    m_saver.SetFolders(m_settings.downloadDirectory, m_strPartsFolder);
    return true;
}

// Under the pass's lock no other job uses one: every folder but this
// job's own is what a killed one left.
void CNzbJob::RemovePartsFolders(bool ownOnly)
{
    std::error_code error;
    if (ownOnly) {
        if (!m_strPartsFolder.empty()) std::filesystem::remove_all(m_strPartsFolder, error);
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const CString name = entry.path().filename().string();
        if (name.rfind(kPartsPrefix, 0) == 0 && entry.is_directory(error))
            std::filesystem::remove_all(entry.path(), error);
    }
}

// Each file's segments become the parts of a set of its own; a file of one
// segment is an article like any other.
void CNzbJob::BuildRange()
{
    for (std::size_t in = 0; in < m_inputs.size(); ++in) {
        const std::vector<nzb::CFile>& files = m_inputs[in].nzb.files;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const nzb::CFile& file = files[f];
            const std::vector<nzb::CSegment> segments = file.Ordered();
            CEntry entry;
            entry.input = in;
            entry.first = m_range.size();
            entry.count = segments.size();
            entry.name = file.Name();
            // A subject without the name in quotes: the name is what is left
            // without the part marker.
            CPartMarker marker;
            if (entry.name == file.subject && FindPartMarker(file.subject, marker)) {
                while (!marker.rest.empty() && marker.rest.back() == ' ') marker.rest.pop_back();
                if (!marker.rest.empty()) entry.name = marker.rest;
            }
            for (std::size_t k = 0; k < segments.size(); ++k) {
                CArticle a;
                a.group = file.groups.empty() ? CString() : file.groups.front();
                a.number = std::int64_t(m_range.size()) + 1;
                a.messageId = segments[k].messageId;
                a.subject = file.subject + "\r\n";
                a.from = file.poster + "\r\n";
                a.bytes = segments[k].bytes;
                a.date = file.date;
                a.bPart = segments.size() > 1;
                if (a.bPart) {
                    a.part.part = int(k + 1);
                    a.part.total = int(segments.size());
                    a.part.rest = file.subject;
                    a.setKey = std::to_string(in) + "." + std::to_string(f) + "\t" + SetKeyOf(a.part, a.from);
                }
                m_range.push_back(std::move(a));
            }
            m_entries.push_back(std::move(entry));
        }
    }
}

JobOutcome CNzbJob::FetchAll()
{
    CProgressDisplay display = Display();
    std::size_t shownInput = m_inputs.size();
    for (std::size_t f = 0; f < m_entries.size(); ++f) {
        const CEntry& entry = m_entries[f];
        if (entry.input != shownInput) {
            shownInput = entry.input;
            const CNzbInput& input = m_inputs[shownInput];
            display.SetStatusText("Fetching " + std::to_string(input.nzb.files.size()) +
                                  FileWord(input.nzb.files.size()) + " of " + input.path);
        }
        if (StopRequested()) return JobOutcome::Stopped;
        display.SetProgress(0, std::int64_t(f + 1), std::int64_t(m_entries.size()), false);
        JobOutcome outcome = JobOutcome::Complete;
        if (!FetchFile(entry, outcome)) return outcome;
        display.SetProgress(1, 0, 0, true);
    }
    return StopRequested() ? JobOutcome::Stopped : JobOutcome::Complete;
}

bool CNzbJob::FetchFile(const CEntry& entry, JobOutcome& outcome)
{
    CProgressDisplay display = Display();
    std::size_t got = 0;
    bool missing = false;
    bool saved = false;  // the file is there
    CString name = entry.name;
    bool named = false;
    for (std::size_t k = 0; k < entry.count; ++k) {
        const std::size_t i = entry.first + k;
        const CArticle& article = m_range[i];
        display.SetArticlesScanned(++m_nScanned);
        display.SetProgress(1, std::int64_t(k + 1), std::int64_t(entry.count), false);
        CFetched& fetched = m_pool->Await(i);
        bool applied = true;
        if (fetched.kind == CFetched::Kind::Article) {
            ++got;
            // The name the file's own data gives is the one the user will look for.
            if (!named && !fetched.decoder->GetFileName().empty()) {
                name = fetched.decoder->GetFileName();
                named = true;
            }
            // Once a segment is missing, the file cannot be saved: what
            // comes of the rest is dropped.
            if (!missing) applied = ApplySegment(article, fetched, saved);
        } else if (fetched.kind == CFetched::Kind::Refused) {
            missing = true;
        }
        const CFetched::Kind kind = fetched.kind;
        m_pool->Release(i);
        ShowNotes();
        ShowTransfer();
        display.SetFromText("");
        display.SetSubjectText("");
        DrainMessageQueue();
        if (kind == CFetched::Kind::Lost) {
            // A stop, or no connection left to any server.
            outcome = StopRequested() || m_wakeup.IsSignalled() ? JobOutcome::Stopped : JobOutcome::ConnectionLost;
            return false;
        }
        if (!applied) {
            outcome = JobOutcome::WriteFailed;
            return false;
        }
    }
    if (saved) return true;
    // A segment no server has, or none at all; otherwise every segment came
    // and the file did not come of them (damaged on every server, or not
    // whole), which its status said.
    if (missing || entry.count == 0)
        display.SetStatusText("Incomplete " + name + ": " + std::to_string(got) + " of " +
                              std::to_string(entry.count) + " segments");
    ++m_nIncomplete;
    // The segments stored so far are the only set in the job's folder:
    // nothing of the file stays.
    CPartSets(m_strPartsFolder).DropOlderThan(std::time(nullptr) + 1, 0);
    return true;
}

// Saved as the pass saves a fetched article: a part into the job's parts
// store and the file once its last part has come, or a file of one segment
// at once. False when a write failed.
bool CNzbJob::ApplySegment(const CArticle& article, CFetched& fetched, bool& saved)
{
    CProgressDisplay display = Display();
    display.SetFromText(article.from);
    display.SetSubjectText(article.subject);
    ShowSavingTo(article, fetched.decoder->GetFileName());
    const CSaveResult result = m_saver.SaveDecoded(article, std::move(fetched.decoder), fetched.verdict);
    display.SetSavingTo("");
    // The file is there: saved now, or held already.
    saved = saved || result.IsPicture() || result.verdict == CSaveResult::Verdict::AlreadySaved;
    if (!Apply(result)) return false;
    if (fetched.server > 0) ++m_fromFill[std::size_t(fetched.server)];
    return true;
}

// The pool's notes, as a pass shows them; the one that says why the main
// server could not be used is kept for the end.
void CNzbJob::ShowNotes()
{
    for (const CString& note : m_pool->TakeNotes()) {
        Display().SetStatusText(note);
        if (m_strMainFailure.empty() && note.find(m_settings.server.host) != CString::npos)
            m_strMainFailure = note;
    }
}

JobOutcome CNzbJob::ShowEnd(JobOutcome outcome)
{
    CProgressDisplay display = Display();
    if (outcome == JobOutcome::ConnectFailed) {
        display.SetStatusText(m_strMainFailure.empty() ? "Can't connect to " + m_settings.server.host
                                                       : m_strMainFailure);
        return outcome;
    }
    if (!m_strFailure.empty()) {
        display.SetStatusText(m_strFailure);
        return JobOutcome::WriteFailed;
    }
    if (outcome == JobOutcome::Stopped) {
        display.SetStatusText("Operation complete");
        return outcome;
    }
    if (outcome == JobOutcome::ConnectionLost) {
        display.SetStatusText("Error--connection to " + m_settings.server.host + " lost");
        return outcome;
    }
    if (m_nIncomplete > 0) {
        display.SetStatusText(std::to_string(m_nIncomplete) + " of " + std::to_string(m_entries.size()) +
                              FileWord(m_entries.size()) + " incomplete");
        return JobOutcome::Incomplete;
    }
    display.SetStatusText("Operation complete");
    return JobOutcome::Complete;
}
