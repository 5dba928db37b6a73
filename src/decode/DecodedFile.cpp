#include "decode/DecodedFile.h"

#include "decode/OutputFile.h"

bool SaveDecodedFile(const CString& directory, const CString& name, const std::string& bytes,
                     CString& path, int* pError)
{
    path = directory + name;
    if (pError) *pError = 0;
    // Not flushed to the disk first: a sync per picture made a pass of small
    // pictures four times slower, and a crash of the machine costs at most
    // the pictures of its last moments.
    COutputFile file;
    if (file.Create(directory, name) && file.Write(bytes.data(), bytes.size()) && file.Commit()) {
        path = file.FinalPath();
        return true;
    }
    if (!file.NameRefused()) {
        if (pError) *pError = file.Error();
        const CString intended = file.IntendedPath();
        if (!intended.empty()) path = intended;  // numbered when the name is taken
    }
    return false;
}
