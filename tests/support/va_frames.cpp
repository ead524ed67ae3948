#include "tests/support/va_frames.h"

#include "analytics/model/va_metadata.h"
#include "core/byte_order.h"
#include "core/shared_image.h"

#include <cstring>

namespace va_frames {

std::vector<BYTE> MakeChunk(size_t imageBytes, BYTE fill, LONG width)
{
    std::vector<BYTE> chunk(40 + imageBytes, fill);
    std::memset(chunk.data(), 0, 40);
    StoreUInt32LE(chunk.data(), 40);
    StoreInt32LE(chunk.data() + 4, width);
    StoreInt32LE(chunk.data() + 8, 240);
    StoreUInt32LE(chunk.data() + 20, static_cast<DWORD>(imageBytes));
    return chunk;
}

std::vector<BYTE> MakeXmlData(const std::string& xml)
{
    std::vector<BYTE> data(4 + xml.size());
    StoreUInt32LE(data.data(), kMetadataMarker);
    std::memcpy(data.data() + 4, xml.data(), xml.size());
    return data;
}

std::vector<BYTE> MakeBlock(const std::string& xml)
{
    const std::vector<BYTE> payloadData = MakeXmlData(xml);
    CVAMetadataWriter writer;
    CSharedImage* image =
        writer.WriteBlock(kMetadataKindXml, payloadData.data(), static_cast<DWORD>(payloadData.size()));
    if (image == nullptr) {
        return {};
    }
    std::vector<BYTE> block(image->GetBits(), image->GetBits() + image->GetSize());
    ReleaseSharedImage(image);
    return block;
}

void AppendBlock(std::vector<BYTE>& frame, const std::vector<BYTE>& block)
{
    const DWORD before = static_cast<DWORD>(frame.size());
    frame.insert(frame.end(), block.begin(), block.end());
    GrowLastChunk(frame.data(), before, static_cast<DWORD>(block.size()));
}

std::vector<BYTE> MakeFrameWithXml(const std::string& xml, size_t imageBytes)
{
    std::vector<BYTE> frame = MakeChunk(imageBytes, 0x5A);
    AppendBlock(frame, MakeBlock(xml));
    return frame;
}

} // namespace va_frames
