// Stored frames that carry analytics, for the analytics tests: a chunk with a 40-byte frame header,
// a metadata block packed as the recorder packs it, a frame with the block appended behind its
// last chunk, and a document of every analytics class as the classes write it.
#pragma once

#include "platform/win32/win_types.h"

class CVAContext;
class CVARuleSet;

#include <memory>
#include <string>
#include <vector>

namespace va_frames {

// One stored chunk: a 40-byte frame header for a width x 240 picture and imageBytes bytes of fill.
std::vector<BYTE> MakeChunk(size_t imageBytes, BYTE fill, LONG width = 352);

// The metadata block of a kind-1 payload holding the XML text (empty when the writer refuses it).
std::vector<BYTE> MakeBlock(const std::string& xml);

// Appends the block to the frame and lets the last chunk cover it, as the recorder does; an empty
// block changes nothing.
void AppendBlock(std::vector<BYTE>& frame, const std::vector<BYTE>& block);

// A one-chunk frame of imageBytes carrying the XML text.
std::vector<BYTE> MakeFrameWithXml(const std::string& xml, size_t imageBytes = 64);

// The kind-1 data of an XML text: 0xFFFFFFFF, then the text.
std::vector<BYTE> MakeXmlData(const std::string& xml);

// A recorder's document with one rule of every type that has a class (tripwire with point-of-sale
// regions, counting, area, detector, customer presence, outside client with its objects, faces),
// objects with traces and a skeleton, a configuration and a perspective model; as typed, before
// any class has written it.
std::string EveryClassDocument();

// A document's parts as the classes write them, in the recorder's order.
struct WrittenParts {
    std::string config, ruleSet, state, regionSet, landscape;
    std::string Document() const;
};

// The parts of a context (its configuration, state, current objects and landscape) and its rules.
WrittenParts WriteParts(CVAContext& context, CVARuleSet& rules);

// Reads a document into the classes and writes it out again through each of them; empty parts
// when the document does not make a context.
WrittenParts RewriteDocument(const std::string& text);

} // namespace va_frames
