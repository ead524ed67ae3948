// MpegSource: the read cursor over one compressed frame held in memory, through which the
// program-stream demultiplexer reads pack headers, PES headers and payloads. Multi-byte values are
// big-endian, as the MPEG systems layer (ISO/IEC 13818-1) stores them.
//
// The record is plain and owned by its user; it neither owns nor copies the bytes. Every
// operation but a rewind keeps 0 <= position <= size.
#pragma once

#include "platform/win32/win_types.h"

#include <exception>

struct MpegSource {
    const BYTE* data = nullptr;
    int size = 0;     // valid bytes at data
    int position = 0; // offset of the next byte to read
};

// Raised by a byte read at or past the end of the frame. Nothing in the demultiplexer catches it:
// it ends the frame, and whoever feeds the frame counts it as not decoded.
class MpegEndOfData : public std::exception {
public:
    const char* what() const noexcept override { return "MPEG data ended inside a read"; }
};

// 0 when data is null or size <= 0 (the record is left as it is); else binds the data at position 0
// and returns 1.
int MpegSourceOpen(const BYTE* data, int size, MpegSource* source);
// Binds the data at position 0 without checks; returns 1.
int MpegSourceSetData(const BYTE* data, int size, MpegSource* source);
// Clears every field.
void MpegSourceClear(MpegSource* source);

// The next 4 bytes, most significant first; 0 without moving when fewer than 4 remain.
DWORD MpegSourceReadBE32(MpegSource* source);
// The next 2 bytes, most significant first; 0 without moving when fewer than 2 remain.
DWORD MpegSourceReadBE16(MpegSource* source);
// The next byte; throws MpegEndOfData (the position stays) when none remains.
BYTE MpegSourceReadByte(MpegSource* source);
// Copies min(n, bytes left) bytes to destination and moves past them; returns the count (0 for a
// negative n).
int MpegSourceReadBlock(MpegSource* source, BYTE* destination, int n);
// position = min(size, position + n), and not below 0; n may be negative (a rewind over bytes
// just read).
void MpegSourceSkip(MpegSource* source, int n);
// Reads byte by byte until 00 00 01 and the low byte of code (0x100..0x1FF) have been read, any
// number of zero bytes standing before the 01; returns code with the position just behind it. A
// code that is not in the data ends in MpegEndOfData.
DWORD MpegSourceFindStartCode(MpegSource* source, DWORD code);
