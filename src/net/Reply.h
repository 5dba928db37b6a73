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

// The same for any number in a reply (article numbers, counts), 64-bit.
std::int64_t ReplyNumber(const CString& text);

}  // namespace nntp
