#include "decode/DecodedFile.h"

#include "platform/TextFile.h"

bool SaveDecodedFile(const CString& directory, const CString& name, const std::string& bytes,
                     CString& path)
{
    path = directory + name;
    if (name.empty() || name == "." || name == "..") return false;
    return AtomicWriteFile(path, bytes);
}
