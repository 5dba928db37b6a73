#include "job/JobSettings.h"

#include "filter/WordList.h"
#include "platform/Profile.h"
#include "settings/Settings.h"

CJobSettings CJobSettings::Read()
{
    CJobSettings s;
    s.server = nntp::CServer::Read();
    {  // stand-in until the settings readers land
        std::int64_t n = GetProfileInt("Quillmoor", "NNTPConnections", 8);
        s.server.connections = int(n < 1 ? 1 : n > 100 ? 100 : n);
        for (int k = 1;; ++k) {
            const CString section = "Fill" + std::to_string(k);
            nntp::CServer f;
            f.host = GetProfileString(section, "NNTPHost", "");
            if (f.host.empty()) break;
            f.port = unsigned(GetProfileInt(section, "NNTPPort", 119));
            f.user = GetProfileString(section, "NNTPUser", "");
            f.password = GetProfileString(section, "NNTPPassword", "");
            f.security = settings::ParseSecurity(GetProfileString(section, "NNTPSecurity", ""));
            std::int64_t c = GetProfileInt(section, "NNTPConnections", 8);
            f.connections = int(c < 1 ? 1 : c > 100 ? 100 : c);
            s.fills.push_back(f);
        }
    }
    s.timeoutSeconds = settings::Timeout();
    s.downloadDirectory = settings::DownloadDirectory();
    s.minLines = settings::MinLines();
    s.maxLines = settings::MaxLines();
    SplitWordList(settings::ReadString(settings::kSubjectIncl), ':', s.subjectIncl);
    SplitWordList(settings::ReadString(settings::kSubjectIncl2), ':', s.subjectIncl2);
    SplitWordList(settings::ReadString(settings::kSubjectExcl), ':', s.subjectExcl);
    s.logHistAct = settings::LogHistAct();
    s.firstScan = settings::FirstScan();
    s.useOverview = settings::UseOverview();
    s.pipeline = settings::Pipeline();
    s.multiPart = settings::MultiPart();
    return s;
}
