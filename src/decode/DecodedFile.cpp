#include "decode/DecodedFile.h"

#include "platform/TextFile.h"

bool SaveDecodedFile(const CString& directory, const CString& name, const std::string& bytes,
                     CString& path)
{
    path = directory + name;
    if (name.empty() || name == "." || name == "..") return false;
    // Not flushed to the disk first: a sync per picture made a pass of small
    // pictures four times slower, and a crash of the machine costs at most
    // the pictures of its last moments.
    return AtomicWriteFile(path, bytes, 0666, /*bSync=*/false);
}
