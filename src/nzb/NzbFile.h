// An NZB file as a value: the files of an upload, each with its subject,
// poster, date, groups and segments (the articles that carry it, by
// Message-ID, numbered in the order their data joins). Read with a real XML
// parser: entities, CDATA, the NZB namespace (or none, as many writers
// leave it out), UTF-8 and the other encodings a file may declare, and
// elements or attributes the format does not know are passed over. Written
// as NZB 1.1 with every text escaped, so any downloader reads it back.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/String.h"

namespace nzb {

inline constexpr const char* kNamespace = "http://www.newzbin.com/DTD/2003/nzb";

struct CSegment {
    std::int64_t bytes = 0;  // the article's size as the poster gave it
    int number = 0;          // its place in the file, from 1
    CString messageId;       // without its angle brackets
};

struct CFile {
    CString subject;  // UTF-8, as the poster wrote it
    CString poster;
    std::int64_t date = 0;  // seconds since 1970
    std::vector<CString> groups;
    std::vector<CSegment> segments;  // as listed

    // The segments in their numbered order, each number once (the first
    // listed wins) and each without an empty Message-ID: the order in which
    // their data joins. Listed numbers may have gaps; the order is what counts.
    std::vector<CSegment> Ordered() const;
    // The file's name as its subject gives it: the text in double quotes
    // where there is one (how posting tools write it), else the subject.
    CString Name() const;
};

struct CNzb {
    std::vector<CFile> files;
};

// Why a text is no NZB: the parser's reason, and the line it stopped at.
struct CError {
    CString reason;
    std::int64_t line = 0;
};

// Parses text; false with error when it is not well-formed XML or not an
// NZB (another root element, or no file with a segment in it).
bool Parse(const CString& text, CNzb& out, CError& error);
// Reads and parses the file at path; false with the status text
// "Not an NZB file: <path>: <reason> at line <l>" (or "Unable to open <path>").
bool Read(const CString& path, CNzb& out, CString& failure);

// The NZB 1.1 text of nzb, UTF-8.
CString Write(const CNzb& nzb);
// Writes it to path, replacing any file there whole.
bool Save(const CString& path, const CNzb& nzb);

// A Message-ID as the file holds it, without angle brackets or blanks.
CString BareMessageId(const CString& id);

}  // namespace nzb
