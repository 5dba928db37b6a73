// The application profile: one INI file of [section] lines and key=value
// lines, $XDG_CONFIG_HOME/quillmoor/Quillmoor.ini (~/.config/... when the
// variable is unset).
//
// Nothing is cached: every read reads the file as it is now, so a hand edit
// counts from the next read. Every write reads, modifies and replaces the
// whole file atomically under one lock, so no reader ever sees half a file
// and no concurrent write is lost. Lines the reader does not understand are
// kept as they are.
//
// Section, key and value texts may hold any byte but NUL. The characters
// that would break the format are escaped in the file, and only those:
// \\ \= \[ \] \; \# for themselves, \xHH for CR, LF, and blanks (space,
// tab) at the start or end of a text. Plain text stays plain, and an
// unknown escape is read literally.
#pragma once

#include <cstdint>

#include "platform/String.h"

CString GetProfilePath();

CString GetProfileString(const CString& section, const CString& key, const CString& def);
// The decimal number at the start of the value (blanks before it and a sign
// allowed), 0 when the value does not start with one; def when the key is
// absent.
std::int64_t GetProfileInt(const CString& section, const CString& key, std::int64_t def);
bool WriteProfileString(const CString& section, const CString& key, const CString& value);
bool WriteProfileInt(const CString& section, const CString& key, std::int64_t value);

namespace profile_format {
CString Escape(const CString& text);
CString Unescape(const CString& text);
// The number at the start of text, as GetProfileInt reads it.
std::int64_t LeadingNumber(const CString& text);
// Looks key up in the given file contents; false when absent.
bool Lookup(const CString& contents, const CString& section, const CString& key, CString& value);
// The file contents with key set to value (added when absent).
CString WithValue(const CString& contents, const CString& section, const CString& key,
                  const CString& value);
}  // namespace profile_format
