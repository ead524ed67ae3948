/*
 * Implements the AVIFile writing calls over a RIFF AVI writer, with each handle a pointer to a
 * record that is kept in a process-wide set, so a handle not in the set is refused instead of
 * used. A file record owns the writer. A stream record either writes straight into a file (file
 * set) or, as a compressed stream (source set), passes frames through a video compressor or
 * unchanged into its source stream. Each stream holds a reference on its file or source, so
 * releases cascade and the file is finished only when its last reference goes. The calls go in
 * order: open the file, create a stream, optionally wrap it, set the format, then write.
 */
#include "platform/avifile/avifile.h"

#include "platform/avifile/riff_avi_writer.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/path_map.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The record behind a PAVIFILE; references counts the handle AVIFileOpenA returns plus one per
// stream created on it.
struct AviFileRecord {
    platform::avifile::AviRiffWriter writer;
    ULONG references = 1;
};

// The record behind a PAVISTREAM: file is set for a stream from AVIFileCreateStreamA, source for
// one from AVIMakeCompressedStream.
struct AviStreamRecord {
    ULONG references = 1;
    AviFileRecord* file = nullptr; // a file stream: the file it writes to
    // The stream's number in the writer, as AddStream returned it.
    int index = -1;
    // A compressed stream: the stream it writes to and its compressor.
    AviStreamRecord* source = nullptr;
    AVICOMPRESSOPTIONS options{};
    // Null when the options ask for uncompressed frames; the stream then forwards frames
    // unchanged.
    HIC compressor = nullptr;
    // Set once a compressed stream's format has been accepted; writes need it, and a second format
    // is refused.
    bool begun = false;
    // The caller's whole format block; AVIStreamWrite reads its header to size each frame.
    std::vector<BYTE> inputFormat;
    // The compressor's output format, ICCompressGetFormatSize bytes, also handed to the source
    // stream.
    std::vector<BYTE> outputFormat;
    // Receives each compressed frame; sized by ICCompressGetSize for the input and output formats.
    std::vector<BYTE> buffer;
    AVISTREAMINFOA info{};
};

namespace {

// Guards g_live and the two test settings below; it is not held while a record is used.
std::mutex g_lock;
// Never destroyed: an export worker may still close its file while the process ends.
std::set<void*>& g_live = *new std::set<void*>;
std::string& g_failPath = *new std::string; // guarded by g_lock
// The byte limit given to files whose native path starts with g_failPath.
uint64_t g_failPast = 0;

// The object if it is in the live set, else null, so a released or never-issued handle is never
// dereferenced.
template <typename T> T* Live(T* object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_live.count(object) != 0 ? object : nullptr;
}

void Track(void* object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.insert(object);
}

void Untrack(void* object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(object);
}

// AddRef and Release of a file or stream: 0 for a handle that is not live. The last release
// untracks the record, lets `finish(record)` end its work and deletes it.
template <typename Record> ULONG AddReference(Record* record)
{
    if (Live(record) == nullptr) {
        return 0;
    }
    return ++record->references;
}

template <typename Record, typename Finish> ULONG ReleaseReference(Record* record, Finish finish)
{
    if (Live(record) == nullptr) {
        return 0;
    }
    if (--record->references > 0) {
        return record->references;
    }
    // Untracked before finish runs, so any call that reaches this handle during teardown sees it
    // as dead.
    Untrack(record);
    finish(record);
    delete record;
    return 0;
}

// Handler 0, "DIB " or "dib " means frames are stored as they are and no compressor is opened.
bool Uncompressed(DWORD handler)
{
    return handler == 0 || handler == mmioFOURCC('D', 'I', 'B', ' ') ||
           handler == mmioFOURCC('d', 'i', 'b', ' ');
}

} // namespace

// No process-wide setup is needed; the records are made per call.
void AVIFileInit() {}

void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR fileName, UINT mode, LPVOID)
{
    if (file == nullptr || fileName == nullptr) {
        return AVIERR_BADPARAM;
    }
    *file = nullptr;
    // Both a create flag and a write flag are needed: OF_READ (0) alone, or OF_WRITE without
    // OF_CREATE, is unsupported.
    if ((mode & OF_CREATE) == 0 || (mode & (OF_WRITE | OF_READWRITE)) == 0) {
        return AVIERR_UNSUPPORTED; // this layer writes AVI files only
    }
    std::string native;
    if (!platform::win32::MapPath(fileName, native)) {
        return AVIERR_FILEOPEN;
    }
    auto record = std::make_unique<AviFileRecord>();
    if (!record->writer.Create(native)) {
        return AVIERR_FILEOPEN;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // A prefix match: a limit set for "/x/a.avi" also applies to "/x/a.avi.tmp".
        if (!g_failPath.empty() && native.compare(0, g_failPath.size(), g_failPath) == 0) {
            record->writer.SetByteLimit(g_failPast);
        }
    }
    *file = record.release();
    // Tracked only once complete; on the earlier returns the unique_ptr deletes the record.
    Track(*file);
    return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE file)
{
    return AddReference(file);
}

ULONG AVIFileRelease(PAVIFILE file)
{
    // The result of Finish is dropped here; AVIFileClose is the call that reports it.
    return ReleaseReference(file, [](PAVIFILE last) { last->writer.Finish(); });
}

HRESULT platform::avifile::AVIFileClose(PAVIFILE file)
{
    if (Live(file) == nullptr) {
        return AVIERR_BADHANDLE;
    }
    bool last = false;
    bool finished = false;
    // The lambda runs only when this release drops the count to zero, which is how the last
    // reference is detected.
    ReleaseReference(file, [&](PAVIFILE record) {
        last = true;
        finished = record->writer.Finish();
    });
    if (!last) {
        // Streams still hold the file: the caller's reference is gone, and the file is finished
        // when the last stream is released.
        return AVIERR_ERROR;
    }
    return finished ? AVIERR_OK : AVIERR_FILEWRITE;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info)
{
    if (stream == nullptr) {
        return AVIERR_BADPARAM;
    }
    *stream = nullptr;
    // Zero rate or scale is refused, since dwRate / dwScale gives the samples per second.
    if (Live(file) == nullptr || info == nullptr || info->dwRate == 0 || info->dwScale == 0) {
        return AVIERR_BADPARAM;
    }
    platform::avifile::AviStreamHeader header;
    header.fccType = info->fccType;
    header.fccHandler = info->fccHandler;
    header.flags = info->dwFlags;
    header.priority = info->wPriority;
    header.language = info->wLanguage;
    header.initialFrames = info->dwInitialFrames;
    header.scale = info->dwScale;
    header.rate = info->dwRate;
    header.start = info->dwStart;
    header.quality = info->dwQuality;
    header.sampleSize = info->dwSampleSize;
    header.frame = info->rcFrame;
    // szName need not be terminated; strnlen stops at its 64 bytes.
    header.name.assign(info->szName, strnlen(info->szName, sizeof(info->szName)));
    const int index = file->writer.AddStream(header);
    if (index < 0) {
        return AVIERR_MEMORY;
    }
    auto* record = new AviStreamRecord;
    record->file = file;
    record->index = index;
    record->info = *info;
    // The stream's own reference on the file, dropped by AVIStreamRelease.
    ++file->references;
    Track(record);
    *stream = record;
    return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                LPVOID)
{
    if (compressed == nullptr) {
        return AVIERR_BADPARAM;
    }
    *compressed = nullptr;
    // The source must be a file stream, so compressed streams cannot wrap one another.
    if (Live(source) == nullptr || source->file == nullptr || options == nullptr) {
        return AVIERR_BADPARAM;
    }
    if (source->info.fccType != streamtypeVIDEO) {
        return AVIERR_UNSUPPORTED;
    }
    HIC compressor = nullptr;
    if (!Uncompressed(options->fccHandler)) {
        // A fourcc with no compressor fails here, before any format is set.
        compressor = ICOpen(ICTYPE_VIDEO, options->fccHandler, ICMODE_COMPRESS);
        if (compressor == nullptr) {
            return AVIERR_NOCOMPRESSOR;
        }
    }
    auto* record = new AviStreamRecord;
    record->source = source;
    record->options = *options;
    record->compressor = compressor;
    record->info = source->info;
    // Keeps the source alive until this compressed stream is released.
    ++source->references;
    Track(record);
    *compressed = record;
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG, LPVOID format, LONG size)
{
    if (Live(stream) == nullptr || format == nullptr || size <= 0) {
        return AVIERR_BADPARAM;
    }
    if (stream->file != nullptr) {
        return stream->file->writer.SetFormat(stream->index, format, static_cast<size_t>(size))
                   ? AVIERR_OK
                   : AVIERR_BADFORMAT;
    }
    // A compressed stream: the input format, and the compressor's output as the source's format.
    if (stream->begun || static_cast<size_t>(size) < sizeof(BITMAPINFOHEADER)) {
        return AVIERR_BADFORMAT;
    }
    BITMAPINFOHEADER input;
    std::memcpy(&input, format, sizeof(input));
    // The header's own size must fit the block: size 40 with biSize 44 is refused.
    if (input.biSize < sizeof(BITMAPINFOHEADER) || input.biSize > static_cast<DWORD>(size)) {
        return AVIERR_BADFORMAT;
    }
    const auto* bytes = static_cast<const BYTE*>(format);
    stream->inputFormat.assign(bytes, bytes + size);
    AviStreamRecord* source = stream->source;
    if (stream->compressor == nullptr) {
        // Without a compressor only uncompressed RGB frames are accepted, and the same block
        // becomes the source's format.
        if (input.biCompression != BI_RGB) {
            return AVIERR_BADFORMAT;
        }
        stream->begun = true;
        return AVIStreamSetFormat(source, 0, format, size);
    }
    HIC hic = stream->compressor;
    const DWORD quality = stream->options.dwQuality;
    // The rate, scale, quality and key-frame interval are given to the compressor before its
    // formats are asked for.
    if (ICCompressFramesInfo(hic, source->info.dwRate, source->info.dwScale, quality,
                             static_cast<LONG>(stream->options.dwKeyFrameEvery)) != ICERR_OK) {
        return AVIERR_COMPRESSOR;
    }
    const LRESULT formatSize = ICCompressGetFormatSize(hic, &input);
    if (formatSize < static_cast<LRESULT>(sizeof(BITMAPINFOHEADER))) {
        return AVIERR_BADFORMAT;
    }
    stream->outputFormat.assign(static_cast<size_t>(formatSize), 0);
    auto* output = reinterpret_cast<BITMAPINFOHEADER*>(stream->outputFormat.data());
    if (ICCompressGetFormat(hic, &input, output) != ICERR_OK ||
        ICCompressBegin(hic, &input, output) != ICERR_OK) {
        return AVIERR_COMPRESSOR;
    }
    // Room for the largest frame the compressor says it can produce.
    stream->buffer.assign(ICCompressGetSize(hic, &input, output), 0);
    const HRESULT result =
        AVIStreamSetFormat(source, 0, stream->outputFormat.data(), static_cast<LONG>(formatSize));
    if (result != AVIERR_OK) {
        // Undoes ICCompressBegin; begun stays false, so the format may be set again.
        ICCompressEnd(hic);
        return result;
    }
    // The file stream's handler becomes the compressor's fourcc.
    source->file->writer.SetHandler(source->index, stream->options.fccHandler);
    stream->begun = true;
    return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten)
{
    // The outputs are zeroed first so every failure reports nothing written.
    if (samplesWritten != nullptr) {
        *samplesWritten = 0;
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    if (Live(stream) == nullptr || start < 0 || samples < 0 || bufferSize < 0 ||
        (bufferSize > 0 && buffer == nullptr)) {
        return AVIERR_BADPARAM;
    }
    if (stream->file != nullptr) {
        // A file stream takes chunks only after its format is set.
        if (!stream->file->writer.HasFormat(stream->index)) {
            return AVIERR_BADFORMAT;
        }
        if (!stream->file->writer.WriteChunk(stream->index, start, buffer, static_cast<DWORD>(bufferSize),
                                             flags, samples)) {
            return AVIERR_FILEWRITE;
        }
        if (samplesWritten != nullptr) {
            *samplesWritten = samples;
        }
        if (bytesWritten != nullptr) {
            *bytesWritten = bufferSize;
        }
        return AVIERR_OK;
    }
    if (!stream->begun) {
        return AVIERR_BADFORMAT;
    }
    if (stream->compressor == nullptr) {
        // Uncompressed frames go to the source as they are, with the caller's counts and flags.
        return AVIStreamWrite(stream->source, start, samples, buffer, bufferSize, flags, samplesWritten,
                              bytesWritten);
    }
    // One frame through the compressor; the key-frame flag of the chunk is the compressor's.
    const auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(stream->inputFormat.data());
    // Rows are padded to 4 bytes and a negative height (top-down) counts by its size: width 10 at
    // 24 bits gives (240 + 31) / 32 = 8 dwords, 32 bytes a row, so height 5 needs 160 bytes.
    const LONG height = input->biHeight < 0 ? -input->biHeight : input->biHeight;
    const uint64_t needed = static_cast<uint64_t>((input->biWidth * input->biBitCount + 31) / 32) * 4u *
                            static_cast<uint64_t>(height);
    if (static_cast<uint64_t>(bufferSize) < needed) {
        return AVIERR_BADSIZE;
    }
    BITMAPINFOHEADER output;
    std::memcpy(&output, stream->outputFormat.data(), sizeof(output));
    DWORD outFlags = 0;
    DWORD chunkId = 0;
    // The frame number is start and no previous frame is passed; the compressed size comes back in
    // output.biSizeImage.
    const DWORD result =
        ICCompress(stream->compressor, 0, &output, stream->buffer.data(), input, buffer, &chunkId, &outFlags,
                   start, 0, stream->options.dwQuality, nullptr, nullptr);
    if (result != static_cast<DWORD>(ICERR_OK)) {
        return AVIERR_COMPRESSOR;
    }
    const HRESULT written =
        AVIStreamWrite(stream->source, start, 1, stream->buffer.data(), static_cast<LONG>(output.biSizeImage),
                       outFlags, nullptr, bytesWritten);
    if (written == AVIERR_OK && samplesWritten != nullptr) {
        *samplesWritten = 1;
    }
    return written;
}

ULONG AVIStreamAddRef(PAVISTREAM stream)
{
    return AddReference(stream);
}

ULONG AVIStreamRelease(PAVISTREAM stream)
{
    // Ends and closes the compressor, then drops this stream's reference on its source or file,
    // which can finish the file.
    return ReleaseReference(stream, [](PAVISTREAM last) {
        if (last->compressor != nullptr) {
            ICCompressEnd(last->compressor);
            ICClose(last->compressor);
        }
        if (last->source != nullptr) {
            AVIStreamRelease(last->source);
        }
        if (last->file != nullptr) {
            AVIFileRelease(last->file);
        }
    });
}

namespace platform::avifile {

uint64_t AVIFileBytesWritten(PAVIFILE file)
{
    return Live(file) != nullptr ? file->writer.BytesWritten() : 0;
}

// Applies to files opened after the call; an empty path turns it off.
void FailWritesPastForTests(const std::string& nativePath, uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_failPath = nativePath;
    g_failPast = bytes;
}

int OpenObjectCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Files and streams whose last reference has not yet been released.
    return static_cast<int>(g_live.size());
}

} // namespace platform::avifile
