// CMpeg2Decoder: the MPEG-1/2 video decoder over elementary-stream data: headers, I, P and B frame
// pictures and field pictures (the two fields of a frame paired into one store, which may arrive
// in separate calls), with the two anchor pictures kept between calls, pictures given out in
// display order.
#pragma once

#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_picture.h"

#include <functional>

class CMpeg2Decoder {
public:
    // Receives each picture in display order, with the sequence it belongs to.
    using Output = std::function<void(const Mpeg2FrameStore&, const Mpeg2SequenceParameters&)>;

    // Decodes every picture of the data (which may begin with headers and may hold several
    // pictures; a picture ends where the next picture, sequence or GOP start code begins, or at the
    // end of the data). False when a header is refused; pictures decoded before it stay given out.
    // A sequence of another picture geometry starts afresh (the held-back anchor is given out
    // first, then the anchors are dropped). Pictures that
    // cannot be decoded (P or B pictures without their anchors) are passed over. A field whose
    // frame gets no second field is given out (or kept as anchor) as a damaged picture when the
    // next picture that is not its second field begins, or at Flush.
    bool Decode(const BYTE* data, int size, const Output& output);

    // Gives out the newer anchor still held back (the end of the stream).
    void Flush(const Output& output);
    // Gives out one picture still held: the frame of a lone first field (counted damaged), else
    // the newer anchor, after which the anchors are forgotten. False when nothing was given out
    // (nothing is held any more).
    bool FlushOne(const Output& output);

    // Forgets the anchors and a lone first field (the next picture must be an I picture).
    void Reset();

    // Pictures decoded so far with damage reported.
    int GetDamagedPictures() const { return m_damaged; }
    // Pictures and fields decoded so far (those passed over are not counted).
    int GetDecodedPictures() const { return m_decoded; }

    // Whether a sequence header has been taken, and the last one taken.
    bool HasSequence() const { return m_haveSequence; }
    const Mpeg2SequenceParameters& GetSequence() const { return m_sequence; }
    // The three frame stores and their roles: the older and the newer anchor, and the store
    // holding a lone first field (each -1 when there is none).
    const Mpeg2FrameStore& GetStore(int index) const { return m_stores[index]; }
    int GetOlderAnchor() const { return m_older; }
    int GetNewerAnchor() const { return m_newer; }
    int GetFieldStore() const { return m_fieldStore; }
    // Whether a picture is held back that a flush would give out.
    bool HoldsPictures() const { return m_newer >= 0 || m_fieldStore >= 0; }

private:
    void DecodePicture(const BYTE* data, int size, int position, const Mpeg2PictureParameters& picture,
                       const Output& output);
    void DecodeField(const BYTE* data, int size, int position, const Mpeg2PictureParameters& picture,
                     const Output& output);
    // Gives out or keeps as anchor the frame of the pending field pair.
    void FinishFieldFrame(const Output& output);

    Mpeg2SequenceParameters m_sequence;
    Mpeg2QuantiserMatrices m_matrices{};
    Mpeg2FrameStore m_stores[3];
    bool m_haveSequence = false;
    int m_older = -1;
    int m_newer = -1;
    int m_damaged = 0;
    int m_decoded = 0;
    // The frame whose first field was decoded and whose second is awaited (-1: none).
    int m_fieldStore = -1;
    int m_fieldStructure = 0;
    int m_fieldCodingType = 0;
};
