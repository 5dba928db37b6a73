/*
 * Fills a fresh settings struct from the profile, one field at a time, and returns it by value,
 * keeping nothing between calls.
 */
#include "job/JobSettings.h"

#include "filter/WordList.h"
#include "settings/Settings.h"

CJobSettings CJobSettings::Read()
{
    CJobSettings s;
    s.server = nntp::CServer::Read();
    s.fills = nntp::CServer::ReadFills();
    s.timeoutSeconds = settings::Timeout();
    s.downloadDirectory = settings::DownloadDirectory();
    s.minLines = settings::MinLines();
    s.maxLines = settings::MaxLines();
    // An include list that comes out empty lets every subject pass its test.
    SplitWordList(settings::ReadString(settings::kSubjectIncl), ':', s.subjectIncl);
    SplitWordList(settings::ReadString(settings::kSubjectIncl2), ':', s.subjectIncl2);
    SplitWordList(settings::ReadString(settings::kSubjectExcl), ':', s.subjectExcl);
    s.logHistAct = settings::LogHistAct();
    s.firstScan = settings::FirstScan();
    s.useOverview = settings::UseOverview();
    // At 1, the overview scan keeps a single article request open and awaits any pending save
    // before each turn.
    s.pipeline = settings::Pipeline();
    s.multiPart = settings::MultiPart();
    return s;
}
