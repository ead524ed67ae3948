#include "player/export/wav_exporter.h"

#include "decode/audio_format.h"
#include "decode/ffmpeg_binding.h"

#include <algorithm>
#include <cstring>

namespace {

const WAVEFORMATEX* AsFormat(const std::vector<BYTE>& block)
{
    return reinterpret_cast<const WAVEFORMATEX*>(block.data());
}

WAVEFORMATEX* AsFormat(std::vector<BYTE>& block)
{
    return reinterpret_cast<WAVEFORMATEX*>(block.data());
}

// The bytes of a format block that identify a file's format: the 18-byte header and its extra bytes.
DWORD FormatBytes(const WAVEFORMATEX* format)
{
    return static_cast<DWORD>(sizeof(WAVEFORMATEX)) + format->cbSize;
}

bool PathExists(const CString& path)
{
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

CWAVExporter::CWAVExporter()
    : m_pcmFormatBlock(kFormatBlockSize, 0), m_sourceFormatBlock(kFormatBlockSize, 0), m_encoded(kBufferSize),
      m_decoded(kBufferSize), m_pending(kBufferSize), m_pendingFormatBlock(kFormatBlockSize, 0)
{
    // The encoder is FFmpeg's: its messages go to the event log, not the terminal.
    RouteFFmpegLogToEventLog();
}

CWAVExporter::~CWAVExporter()
{
    Discard();
}

void CWAVExporter::SetDestination(LPCSTR path)
{
    CStringArray paths;
    paths.Add(CString(path));
    SetDestinations(paths);
}

void CWAVExporter::SetDestinations(const CStringArray& paths)
{
    Discard();
    ResetEncoder();
    m_destinations.clear();
    m_finished.clear();
    m_createdFiles.RemoveAll();
    m_openNotes.Clear();
    for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
        m_destinations.push_back(paths[i]);
        m_finished.emplace_back();
    }
    m_fileSet = 0;
    m_fileFormat.clear();
    m_error = false;
}

DWORD CWAVExporter::GetBlockSize() const
{
    if (m_targetTag == WAVE_FORMAT_MSAUDIO2) {
        return kEncodedBlockBytes;
    }
    return MillisecondsToBytes(kPcmBlockMilliseconds, AsFormat(m_pcmFormatBlock));
}

void CWAVExporter::ResetEncoder()
{
    if (m_encoder != nullptr && m_pendingBytes != 0) {
        CloseAll(FALSE);
    }
    m_encoder.reset();
}

void CWAVExporter::EnsureEncoder()
{
    const WAVEFORMATEX* pcm = AsFormat(m_pcmFormatBlock);
    if (m_targetTag == WAVE_FORMAT_PCM) {
        ResetEncoder();
        return;
    }
    if (m_encoder != nullptr) {
        const WAVEFORMATEX* out = m_encoder->GetOutputFormat();
        if (out != nullptr && out->wFormatTag == m_targetTag && out->nSamplesPerSec == pcm->nSamplesPerSec &&
            out->nChannels == pcm->nChannels) {
            return;
        }
    }
    ResetEncoder();
    auto encoder = std::make_unique<CAudioEncoder>();
    if (encoder->Open(pcm->nSamplesPerSec, pcm->wBitsPerSample, m_targetTag, pcm->nChannels, FALSE, 0) &&
        encoder->GetOutputFormat() != nullptr) {
        m_encoder = std::move(encoder);
        return;
    }
    m_targetTag = WAVE_FORMAT_PCM;
}

BOOL CWAVExporter::WriteClip(const BYTE* data, DWORD size, DWORD read, DWORD pcmLength, WORD tag,
                             WORD channels, DWORD rate)
{
    WAVEFORMATEX* source = AsFormat(m_sourceFormatBlock);
    std::fill(m_sourceFormatBlock.begin(), m_sourceFormatBlock.end(), 0);
    InitFormatForTag(source, tag, rate, channels, 0, kFormatBlockSize);
    WAVEFORMATEX decodedFormat{};
    DWORD decoded = 0;
    const DWORD clipBytes = std::min(size, read);
    if (data != nullptr && clipBytes != 0) {
        // The clip's own bytes are decoded; the MPEG audio codec may look at every byte read to
        // complete the frame that straddles the clip's end.
        decoded = m_decoder.Decode(data, clipBytes, source, m_decoded.data(), kBufferSize, &decodedFormat,
                                   tag == WAVE_FORMAT_MPEG ? read : 0);
    }
    DWORD count = 0;
    if (decoded != 0) {
        std::memcpy(m_pcmFormatBlock.data(), &decodedFormat, sizeof(WAVEFORMATEX));
        AsFormat(m_pcmFormatBlock)->cbSize = 0;
        if (tag == WAVE_FORMAT_MPEG) {
            count = decoded;
        } else {
            // The stored PCM length keeps the clips' timing; what the codec did not fill is silence,
            // never the bytes of an earlier clip.
            count = std::min(pcmLength, kBufferSize);
            if (count > decoded) {
                std::memset(m_decoded.data() + decoded, 0, count - decoded);
            }
        }
        // Whole sample frames only: a part of one would shift every sample of the clips after it.
        const DWORD frame = std::max<DWORD>(decodedFormat.nBlockAlign, 1);
        count -= count % frame;
    }
    return ProcessPcm(count, FALSE) != 0 ? TRUE : FALSE;
}

int CWAVExporter::ProcessPcm(DWORD newBytes, BOOL flush)
{
    if (!flush && newBytes != 0) {
        EnsureEncoder();
    }
    // A call that writes nothing succeeds, unless every destination has failed.
    int result = NothingWrittenResult();
    auto emit = [&](const BYTE* bytes, DWORD count, const WAVEFORMATEX* format, DWORD frames) {
        result = Emit(bytes, count, format, frames);
        return result != 0;
    };

    if (m_encoder != nullptr) {
        if (newBytes != 0) {
            if (m_pendingBytes + static_cast<size_t>(newBytes) > m_pending.size()) {
                m_pending.resize(m_pendingBytes + static_cast<size_t>(newBytes));
            }
            std::memcpy(m_pending.data() + m_pendingBytes, m_decoded.data(), newBytes);
            m_pendingBytes += newBytes;
            m_pendingFormatBlock = m_pcmFormatBlock;
        }
        const DWORD block = GetBlockSize();
        // Every whole block pending is encoded; on flush the rest too, as a last, shorter block
        // through the codec's end-of-stream conversion. That block is not padded to a whole one:
        // the file holds the sound given, no more (the codec fills out its own last frame only).
        while (m_encoder != nullptr && block != 0 &&
               (m_pendingBytes >= block || (flush && m_pendingBytes != 0))) {
            const DWORD real = std::min(m_pendingBytes, block);
            const bool last = flush && m_pendingBytes <= block;
            const WAVEFORMATEX* pcm = AsFormat(m_pendingFormatBlock);
            const DWORD encoded =
                last ? m_encoder->EncodeLast(m_targetTag, m_pending.data(), real, m_encoded.data(),
                                             kBufferSize)
                     : m_encoder->Encode(m_targetTag, m_pending.data(), block, m_encoded.data(), kBufferSize);
            if (encoded == 0) {
                // The rest of the export is written as PCM, starting with what is pending now.
                m_encoder.reset();
                m_targetTag = WAVE_FORMAT_PCM;
                break;
            }
            const DWORD frameBytes = pcm->nBlockAlign != 0 ? pcm->nBlockAlign : 2u;
            m_pendingBytes -= real;
            std::memmove(m_pending.data(), m_pending.data() + real, m_pendingBytes);
            if (!emit(m_encoded.data(), encoded, m_encoder->GetOutputFormat(), real / frameBytes)) {
                return 0;
            }
        }
        if (m_encoder != nullptr) {
            return result;
        }
        // Fell back to PCM: the pending bytes (which hold this call's new bytes) go out as PCM.
        const DWORD pending = m_pendingBytes;
        m_pendingBytes = 0;
        if (pending == 0) {
            return result;
        }
        return emit(m_pending.data(), pending, AsFormat(m_pendingFormatBlock), 0) ? result : 0;
    }

    if (m_pendingBytes != 0) {
        // PCM left from an encoder that is gone.
        const DWORD pending = m_pendingBytes;
        m_pendingBytes = 0;
        if (!emit(m_pending.data(), pending, AsFormat(m_pendingFormatBlock), 0)) {
            return 0;
        }
    }
    if (newBytes == 0) {
        return result;
    }
    return emit(m_decoded.data(), newBytes, AsFormat(m_pcmFormatBlock), 0) ? result : 0;
}

int CWAVExporter::Emit(const BYTE* data, DWORD count, const WAVEFORMATEX* format, DWORD sampleFrames)
{
    if (count == 0 || format == nullptr || m_destinations.empty()) {
        return NothingWrittenResult();
    }
    PrepareFiles(format);
    for (size_t i = 0; i < m_writers.size();) {
        if (m_writers[i]->Write(data, count, sampleFrames)) {
            ++i;
        } else {
            RemoveWriter(i);
        }
    }
    ++m_blocksWritten;
    return static_cast<int>(m_writers.size());
}

int CWAVExporter::NothingWrittenResult() const
{
    return m_destinations.empty() && m_error ? 0 : 1;
}

void CWAVExporter::PrepareFiles(const WAVEFORMATEX* format)
{
    if (m_destinations.empty()) {
        return;
    }
    const DWORD bytes = FormatBytes(format);
    const bool sameFormat = !m_fileFormat.empty() && m_fileFormat.size() == bytes &&
                            std::memcmp(m_fileFormat.data(), format, bytes) == 0;
    if (!m_writers.empty() && sameFormat &&
        (m_maxFileBytes == 0 || m_writers.front()->GetDataSize() <= m_maxFileBytes)) {
        return;
    }
    const auto* raw = reinterpret_cast<const BYTE*>(format);
    m_fileFormat.assign(raw, raw + bytes);
    StartNewFiles();
}

CString CWAVExporter::FileNameFor(const CString& destination, int set) const
{
    if (set == 0) {
        return destination;
    }
    // The extension is the file name's own: a dot in a folder name is not one.
    const int slash = std::max(destination.ReverseFind('/'), destination.ReverseFind('\\'));
    const int dot = destination.ReverseFind('.');
    const CString stem = dot > slash ? destination.Left(dot) : destination;
    CString name;
    name.Format("%s_%d.wav", stem.GetString(), set);
    return name;
}

void CWAVExporter::StartNewFiles()
{
    // The writers of the old set are closed as they stand: pending PCM belongs to what follows.
    CloseWriters();
    if (m_fileSet != 0) {
        // A roll-over never replaces a file that exists already: the next number free for every
        // destination is taken.
        for (;;) {
            bool taken = false;
            for (const CString& destination : m_destinations) {
                if (PathExists(FileNameFor(destination, m_fileSet))) {
                    taken = true;
                    break;
                }
            }
            if (!taken) {
                break;
            }
            ++m_fileSet;
        }
    }
    for (const CString& destination : m_destinations) {
        auto writer = std::make_unique<CWAVWriter>();
        if (!writer->Open(FileNameFor(destination, m_fileSet),
                          reinterpret_cast<const WAVEFORMATEX*>(m_fileFormat.data()))) {
            m_error = true;
            if (!writer->GetRefusedPath().IsEmpty()) {
                m_openNotes.refused.Add(writer->GetRefusedPath());
            }
        } else {
            m_createdFiles.Add(writer->GetPath());
        }
        // A writer that did not open stays until its first write fails.
        m_writers.push_back(std::move(writer));
    }
    ++m_fileSet;
}

void CWAVExporter::CloseWriters()
{
    // A file that cannot be finished drops its destination: the export to it is incomplete.
    for (size_t i = m_writers.size(); i-- > 0;) {
        if (i >= m_finished.size() || !m_writers[i]->Close(m_finished[i])) {
            RemoveWriter(i);
        }
    }
    m_writers.clear();
}

// The writer and its destination go: an export to it is incomplete. The file being written when
// it failed is deleted; the sets it finished before are set aside, to be kept under partial names
// when the export ends (never under their own).
void CWAVExporter::RemoveWriter(size_t i)
{
    CStringArray discarded;
    discarded.Add(m_writers[i]->GetPath());
    m_writers[i]->Discard();
    if (i < m_finished.size()) {
        discarded.Append(m_finished[i].GetFinalPaths());
        m_abandoned.push_back(std::move(m_finished[i]));
        m_finished.erase(m_finished.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (INT_PTR d = 0; d < discarded.GetSize(); ++d) {
        for (INT_PTR created = m_createdFiles.GetSize() - 1; created >= 0; --created) {
            if (m_createdFiles[created] == discarded[d]) {
                m_createdFiles.RemoveAt(created);
                break;
            }
        }
    }
    m_writers.erase(m_writers.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < m_destinations.size()) {
        m_destinations.erase(m_destinations.begin() + static_cast<std::ptrdiff_t>(i));
    }
    m_error = true;
}

void CWAVExporter::CloseAll(BOOL flush)
{
    CloseFiles(flush);
    if (flush) {
        CommitFinished();
    }
}

void CWAVExporter::CloseFiles(BOOL flush)
{
    if ((flush || !m_writers.empty()) && m_encoder != nullptr && m_pendingBytes != 0) {
        ProcessPcm(0, TRUE);
        m_pendingBytes = 0;
    }
    CloseWriters();
}

void CWAVExporter::CommitFinished()
{
    for (CPendingExportFiles& files : m_finished) {
        if (!files.CommitAll()) {
            m_error = true;
        }
    }
}

int CWAVExporter::KeepAsPartial(CStringArray& kept)
{
    // What was written stays complete: the pending sound is encoded and the files closed.
    CloseFiles(TRUE);
    kept.RemoveAll();
    int deleted = 0;
    for (CPendingExportFiles& files : m_finished) {
        CStringArray keptHere;
        deleted += files.KeepAllAsPartial(m_blocksWritten > 0, keptHere);
        kept.Append(keptHere);
    }
    return deleted + KeepAbandonedAsPartial(kept);
}

int CWAVExporter::KeepFinishedAsPartial(CStringArray& kept)
{
    kept.RemoveAll();
    // The files being written when the failure came are incomplete: they go, with the sound not
    // yet encoded.
    int deleted = 0;
    for (auto& writer : m_writers) {
        if (writer->IsOpen()) {
            ++deleted;
        }
        writer->Discard();
    }
    m_writers.clear();
    m_pendingBytes = 0;
    for (CPendingExportFiles& files : m_finished) {
        CStringArray keptHere;
        deleted += files.KeepAllAsPartial(true, keptHere);
        kept.Append(keptHere);
    }
    return deleted + KeepAbandonedAsPartial(kept);
}

int CWAVExporter::KeepAbandonedAsPartial(CStringArray& kept)
{
    int deleted = 0;
    for (CPendingExportFiles& files : m_abandoned) {
        CStringArray keptHere;
        deleted += files.KeepAllAsPartial(true, keptHere);
        kept.Append(keptHere);
    }
    m_abandoned.clear();
    return deleted;
}

CExportFileNotes CWAVExporter::GetFileNotes() const
{
    CExportFileNotes notes;
    notes.Append(m_openNotes);
    for (const CPendingExportFiles& files : m_finished) {
        notes.Append(files.GetNotes());
    }
    for (const CPendingExportFiles& files : m_abandoned) {
        notes.Append(files.GetNotes());
    }
    return notes;
}

void CWAVExporter::Discard()
{
    for (auto& writer : m_writers) {
        writer->Discard();
    }
    m_writers.clear();
    for (CPendingExportFiles& files : m_finished) {
        files.DiscardAll();
    }
    m_abandoned.clear(); // deletes their files
}
