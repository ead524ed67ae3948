// CDisplayOrderDecoder: the display-order chain of CVideoDecoder for the decoder classes whose
// engine gives its pictures out in display order, some frames after the frame that carries them
// (the built-in MPEG-1/2 and MPEG-4 engines and the external decoder interface).
//
// Each picture that comes out is copied as YV12, numbered in the chain (in the order the pictures
// come out, or by the decoder class where it knows better) and placed: a picture numbered up to the
// wanted one becomes the output at once (the latest kept), a later one waits in a queue of at most
// kMaxWaitingPictures, the oldest dropped, until the target moves on to it.
#pragma once

#include "decode/video_decoder.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

// A picture that came out of the engine: YV12 pixels of width x height and its chain number.
struct DisplayOrderPicture {
    std::vector<BYTE> pixels;
    int width = 0;
    int height = 0;
    LONG ordinal = 0;

    // Sizes the picture as width x height YV12 (chroma planes width / 2 x height / 2); the start of
    // its pixels.
    BYTE* Allocate(int pictureWidth, int pictureHeight)
    {
        width = pictureWidth;
        height = pictureHeight;
        pixels.resize(static_cast<size_t>(width) * height +
                      2 * static_cast<size_t>(width / 2) * (height / 2));
        return pixels.data();
    }
};

// Copies rows rows of width bytes, step bytes apart in plane, to out without gaps; where the next
// plane goes.
inline BYTE* CopyPlaneRows(BYTE* out, const BYTE* plane, ptrdiff_t step, int width, int rows)
{
    for (int y = 0; y < rows; ++y, out += width) {
        std::memcpy(out, plane + static_cast<ptrdiff_t>(y) * step, static_cast<size_t>(width));
    }
    return out;
}

// Picture: DisplayOrderPicture, or a type derived from it that carries more per picture (which an
// override of MakeOutput then takes over).
template <class Picture = DisplayOrderPicture> class CDisplayOrderDecoder : public CVideoDecoder {
public:
    // The output picture (YV12, its size in the output header); null when none has come out.
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        return m_output.empty() ? nullptr : m_output.data();
    }

    // Display order (see CVideoDecoder). A class whose engine holds a picture back for the frames
    // before the chain lets it go in its own BeginChain, after this one.
    void BeginChain() override
    {
        m_waiting.clear();
        m_chainFed = 0;
        m_nextOrdinal = 0;
        m_target = kNoChainTarget;
        m_outputOrdinal = -1;
    }
    LONG GetChainFramesFed() const override { return m_chainFed; }
    void SetChainTarget(LONG ordinal) override
    {
        m_target = ordinal;
        while (!m_waiting.empty() && m_waiting.front().ordinal <= m_target) {
            MakeOutput(m_waiting.front());
            m_waiting.pop_front();
        }
    }
    LONG GetChainTarget() const override { return m_target; }
    BOOL HasChainTarget() const override
    {
        return m_target == kNoChainTarget || m_outputOrdinal == m_target ? TRUE : FALSE;
    }

    static constexpr LONG kNoChainTarget = 0x7FFFFFFF;
    static constexpr size_t kMaxWaitingPictures = 16;

    // The number of the output picture in its chain (-1: none yet).
    LONG GetOutputOrdinal() const noexcept { return m_outputOrdinal; }

protected:
    explicit CDisplayOrderDecoder(int codecType) noexcept : CVideoDecoder(codecType) { ClearOutputHeader(); }

    // The output header's picture size back to none.
    void ClearOutputHeader() noexcept
    {
        m_outputHeader.biWidth = 0;
        m_outputHeader.biHeight = 0;
        m_outputHeader.biSizeImage = 0;
    }

    // Numbers the picture as the next to come out in the chain and places it.
    void PlaceNextPicture(Picture&& picture)
    {
        picture.ordinal = m_nextOrdinal < kNoChainTarget - 1 ? m_nextOrdinal++ : m_nextOrdinal;
        PlacePicture(std::move(picture));
    }

    // Places a numbered picture: the output when it is at or before the target, else it waits.
    void PlacePicture(Picture&& picture)
    {
        if (picture.ordinal <= m_target) {
            MakeOutput(picture);
            return;
        }
        if (m_waiting.size() >= kMaxWaitingPictures) {
            m_waiting.pop_front();
        }
        m_waiting.push_back(std::move(picture));
    }

    // Makes the picture the output (its pixels are taken).
    virtual void MakeOutput(Picture& picture)
    {
        std::swap(m_output, picture.pixels);
        SetOutputSize(picture.width, picture.height);
        m_outputOrdinal = picture.ordinal;
    }

    LONG m_chainFed = 0;
    LONG m_target = kNoChainTarget;

private:
    LONG m_nextOrdinal = 0;
    LONG m_outputOrdinal = -1;
    std::deque<Picture> m_waiting; // in increasing number
    std::vector<BYTE> m_output;
};
