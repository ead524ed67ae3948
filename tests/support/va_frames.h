// Stored frames that carry analytics, for the analytics tests: a chunk with a 40-byte frame header,
// a metadata block packed as the recorder packs it, and a frame with the block appended behind its
// last chunk.
#pragma once

#include "platform/win32/win_types.h"

#include <string>
#include <vector>

namespace va_frames {

// One stored chunk: a 40-byte frame header for a width x 240 picture and imageBytes bytes of fill.
std::vector<BYTE> MakeChunk(size_t imageBytes, BYTE fill, LONG width = 352);

// The metadata block of a kind-1 payload holding the XML text (empty when the writer refuses it).
std::vector<BYTE> MakeBlock(const std::string& xml);

// Appends the block to the frame and lets the last chunk cover it, as the recorder does.
void AppendBlock(std::vector<BYTE>& frame, const std::vector<BYTE>& block);

// A one-chunk frame of imageBytes carrying the XML text.
std::vector<BYTE> MakeFrameWithXml(const std::string& xml, size_t imageBytes = 64);

// The kind-1 data of an XML text: 0xFFFFFFFF, then the text.
std::vector<BYTE> MakeXmlData(const std::string& xml);

} // namespace va_frames
