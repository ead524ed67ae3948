// Finding a compression-manager driver and one of its formats, and running one conversion; shared by
// the ACM audio codec and the audio encoder.
#pragma once

#include "platform/acm/acm.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

// The last enumerated codec driver that lists the format tag; null when none does. Each driver
// looked at is opened and closed again.
HACMDRIVERID FindAcmDriverListingTag(WORD tag);

// The first format of the open driver with the tag, channels and rate, and with bitsPerSample bits
// unless that is 0 (any), in a zero-filled GlobalAlloc block of the driver's largest format size
// (at least 18 bytes), which the caller frees with GlobalFree. Null when the driver has none.
WAVEFORMATEX* FindAcmDriverFormat(HACMDRIVER driver, WORD tag, WORD channels, DWORD samplesPerSecond,
                                  WORD bitsPerSample);

// Converts length bytes of source through the open stream into at most room bytes of destination
// (one stream header, prepared and unprepared around the conversion), with the acmStreamConvert
// flags given (ACM_STREAMCONVERTF_END drains what the codec holds). Returns the bytes written; 0
// when the stream refused.
DWORD ConvertThroughAcmStream(HACMSTREAM stream, const BYTE* source, DWORD length, BYTE* destination,
                              DWORD room, DWORD flags = 0);

// Closes the stream and the driver where they are open and clears both handles. True when a driver
// was closed.
bool CloseAcmStreamAndDriver(HACMSTREAM* stream, HACMDRIVER* driver);
