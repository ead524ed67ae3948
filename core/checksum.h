// The two checks of stored data: the byte sum that every footage format keeps as its frame and
// clip checksum (the low 32 bits are stored), and the MD5 digest (RFC 1321) of index files.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstddef>

// The sum of length unsigned bytes; 0 when length is 0 or bytes is null.
ULONGLONG ByteSum(const void* bytes, size_t length);

// The MD5 digest of length bytes (a null bytes pointer counts as no bytes), in the byte order of
// RFC 1321.
void ComputeMD5(const void* bytes, size_t length, BYTE digest[16]);

// The MD5 digest of a zero-terminated text (without the terminator; null counts as empty), as
// 32 hexadecimal digits, the digest's bytes in order, upper or lower case.
CString MD5StringUpper(LPCSTR text);
CString MD5StringLower(LPCSTR text);
