// The server's replies: the three-digit code that begins a status line
// (RFC 3977 3.2), named for the replies this program acts on.
#pragma once

#include <cstdint>

#include "platform/String.h"

namespace nntp {

enum Reply : int {
    kCapabilityList = 101,
    kPostingAllowed = 200,
    kPostingProhibited = 201,
    kListFollows = 215,
    kArticleFollows = 220,
    kHeadFollows = 221,
    kArticleExists = 223,
    kGroupSelected = 211,
    kNoSuchGroup = 411,
    kAuthAccepted = 281,       // the login
    kPasswordRequired = 381,
    kContinueWithTls = 382,    // STARTTLS
    kAuthRequired = 480,
    kAuthRejected = 481,
    kAuthOutOfSequence = 482,
    kEncryptionRequired = 483,
    kUnknownCommand = 500,
    kSyntaxError = 501,
    kPermissionDenied = 502,
};

// The number a status line begins with, as strtol reads it: leading blanks
// and a sign are taken, anything that is not a number reads as 0.
int ReplyCode(const CString& statusLine);

// What ReplyNumber gives for a field that is no number a server can mean.
inline constexpr std::int64_t kNotANumber = -1;

// An article number, a count or a size in a reply: decimal digits after
// any blanks, read up to the first character that is not one. A sign, no
// digit at all, or a number past 2^63 - 1 gives kNotANumber, so that
// nothing a server sends wraps, saturates onto a real number or comes in
// negative.
std::int64_t ReplyNumber(const CString& text);

// The message-id an article's status line ("220 <n> <message-id>") names;
// "" when it names none.
CString ReplyMessageId(const CString& statusLine);

}  // namespace nntp
