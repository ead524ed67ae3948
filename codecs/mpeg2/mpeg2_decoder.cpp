#include "codecs/mpeg2/mpeg2_decoder.h"

void CMpeg2Decoder::Reset()
{
    // -1 marks no anchor and no pending field; the stores keep their pixels.
    m_older = -1;
    m_newer = -1;
    m_fieldStore = -1;
}

void CMpeg2Decoder::Flush(const Output& output)
{
    while (FlushOne(output)) {
    }
}

bool CMpeg2Decoder::FlushOne(const Output& output)
{
    bool gaveOut = false;
    // once records whether anything was given out, even when output is empty.
    const Output once = [&gaveOut, &output](const Mpeg2FrameStore& store,
                                            const Mpeg2SequenceParameters& sequence) {
        gaveOut = true;
        if (output) {
            output(store, sequence);
        }
    };
    if (m_fieldStore >= 0) {
        ++m_damaged; // a lone field: its frame's other lines are stale
        FinishFieldFrame(once);
        if (gaveOut) {
            return true;
        }
    }
    // Example: with anchors 0 and 1 held, this gives out store 1 and resets; store 0 was given out
    // when store 1 was decoded.
    if (m_newer >= 0) {
        once(m_stores[m_newer], m_sequence);
    }
    Reset();
    return gaveOut;
}

bool CMpeg2Decoder::Decode(const BYTE* data, int size, const Output& output)
{
    int code = 0;
    int at = Mpeg2FindStartCode(data, size, 0, &code);
    while (code >= 0) {
        int position = at + 4;
        if (code == kMpeg2SequenceHeaderCode) {
            Mpeg2SequenceParameters sequence;
            Mpeg2QuantiserMatrices matrices{};
            if (Mpeg2ReadSequenceHeader(data, size, &position, &sequence, &matrices) !=
                Mpeg2HeaderResult::Ok) {
                return false;
            }
            // Only a change in macroblock size or chroma format reallocates the stores; a repeated
            // sequence header keeps the held anchors.
            const bool sameGeometry = m_haveSequence && sequence.mbWidth == m_sequence.mbWidth &&
                                      sequence.mbHeight == m_sequence.mbHeight &&
                                      sequence.chromaFormat == m_sequence.chromaFormat;
            if (!sameGeometry) {
                Flush(output); // the held-back anchor of the old size comes out first
                for (Mpeg2FrameStore& store : m_stores) {
                    store.Allocate(sequence);
                }
                Reset();
            }
            m_sequence = sequence;
            m_matrices = matrices;
            m_haveSequence = true;
        } else if (code == kMpeg2GroupCode) {
            if (Mpeg2ReadGopHeader(data, size, &position) != Mpeg2HeaderResult::Ok) {
                return false;
            }
        } else if (code == kMpeg2PictureCode && m_haveSequence) {
            Mpeg2PictureParameters picture;
            const Mpeg2HeaderResult result =
                Mpeg2ReadPictureHeader(data, size, &position, m_sequence, &picture, &m_matrices);
            if (result == Mpeg2HeaderResult::Ok) {
                DecodePicture(data, size, position, picture, output);
            } else if (result != Mpeg2HeaderResult::UnsupportedPictureType) {
                return false;
            }
        }
        // The search resumes after what the header reader consumed.
        at = Mpeg2FindStartCode(data, size, position, &code);
    }
    return true;
}

void CMpeg2Decoder::DecodePicture(const BYTE* data, int size, int position,
                                  const Mpeg2PictureParameters& picture, const Output& output)
{
    if (picture.pictureStructure != 3) {
        DecodeField(data, size, position, picture, output);
        return;
    }
    // When a frame picture arrives while a field waits, the lone field's frame is given out as
    // damaged.
    if (m_fieldStore >= 0) {
        ++m_damaged;
        FinishFieldFrame(output);
    }
    Mpeg2PictureResult result = Mpeg2PictureResult::Ok;
    if (picture.pictureCodingType == 3) {
        if (m_older < 0 || m_newer < 0) {
            return;
        }
        // Store indices are 0, 1 and 2, so 3 minus both anchors is the third: anchors 0 and 2
        // leave 1.
        const int free = 3 - m_older - m_newer;
        result = Mpeg2DecodeFramePicture(data, size, position, m_sequence, picture, m_matrices,
                                         &m_stores[free], &m_stores[m_older], &m_stores[m_newer]);
        if (result == Mpeg2PictureResult::Unsupported) {
            return;
        }
        ++m_decoded;
        if (output) {
            output(m_stores[free], m_sequence);
        }
    } else {
        if (picture.pictureCodingType == 2 && m_newer < 0) {
            return;
        }
        int free = 0;
        // The lowest index that is neither anchor, which is 0 when there are no anchors.
        while (free == m_newer || free == m_older) {
            ++free;
        }
        result =
            Mpeg2DecodeFramePicture(data, size, position, m_sequence, picture, m_matrices, &m_stores[free],
                                    m_newer >= 0 ? &m_stores[m_newer] : nullptr, nullptr);
        if (result == Mpeg2PictureResult::Unsupported) {
            return;
        }
        ++m_decoded;
        // The previous anchor is given out now, and the new one waits for the next anchor.
        if (m_newer >= 0 && output) {
            output(m_stores[m_newer], m_sequence);
        }
        m_older = m_newer;
        m_newer = free;
    }
    m_damaged += result == Mpeg2PictureResult::Damaged ? 1 : 0;
}

void CMpeg2Decoder::FinishFieldFrame(const Output& output)
{
    const int store = m_fieldStore;
    // Cleared first so that a pending field is finished only once.
    m_fieldStore = -1;
    if (m_fieldCodingType == 3) {
        if (output) {
            output(m_stores[store], m_sequence);
        }
        return;
    }
    if (m_newer >= 0 && output) {
        output(m_stores[m_newer], m_sequence);
    }
    m_older = m_newer;
    m_newer = store;
}

void CMpeg2Decoder::DecodeField(const BYTE* data, int size, int position,
                                const Mpeg2PictureParameters& picture, const Output& output)
{
    // The second field has the other parity and belongs to a frame of the same kind (an I or P
    // first field with an I or P second field, B with B).
    const bool second = m_fieldStore >= 0 && picture.pictureStructure != m_fieldStructure &&
                        (picture.pictureCodingType == 3) == (m_fieldCodingType == 3);
    if (m_fieldStore >= 0 && !second) {
        ++m_damaged;
        FinishFieldFrame(output);
    }
    int store = m_fieldStore;
    if (!second) {
        if (picture.pictureCodingType == 3) {
            if (m_older < 0 || m_newer < 0) {
                return;
            }
            // The same store choice as for frame pictures; a second field reuses its first field's
            // store.
            store = 3 - m_older - m_newer;
        } else {
            if (picture.pictureCodingType == 2 && m_newer < 0) {
                return;
            }
            store = 0;
            while (store == m_newer || store == m_older) {
                ++store;
            }
        }
    }
    const Mpeg2FrameStore* forward = nullptr;
    const Mpeg2FrameStore* backward = nullptr;
    if (picture.pictureCodingType == 3) {
        forward = &m_stores[m_older];
        backward = &m_stores[m_newer];
    } else if (m_newer >= 0) {
        forward = &m_stores[m_newer];
    }
    const Mpeg2PictureResult result = Mpeg2DecodeFieldPicture(
        data, size, position, m_sequence, picture, m_matrices, &m_stores[store], forward, backward, second);
    if (result == Mpeg2PictureResult::Unsupported) {
        // A second field that fails still finishes its frame, counted as damaged; a failed first
        // field leaves nothing pending.
        if (second) {
            ++m_damaged;
            FinishFieldFrame(output);
        }
        return;
    }
    ++m_decoded;
    m_damaged += result == Mpeg2PictureResult::Damaged ? 1 : 0;
    if (second) {
        FinishFieldFrame(output);
    } else {
        m_fieldStore = store;
        m_fieldStructure = picture.pictureStructure;
        m_fieldCodingType = picture.pictureCodingType;
    }
}
