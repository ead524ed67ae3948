// Feeds arbitrary bytes to footage detection and the header and record readers, as a footage file
// opened by the operator: the bytes are written to a temporary file, its type is detected and
// diagnosed, the reader of its type is made and released, and the file header, the type 11 section
// table and sections and the frame records of its type are read.
// A second pass walks the bytes with the buffered record reader, field widths and skips taken
// from the input. Every reader must stay inside the file, allocate only what the file bounds, and
// end.
#include "footage/readers/buffered_reader.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "footage/source/video_source.h"
#include "fuzz/process_folder.h"
#include "platform/ui/modal_responder.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The input's file, in a folder of this process's own (with the registry and the drive prefix).
const std::string& TempPath()
{
    static const std::string path = (reelo::fuzz::ProcessFolder("footage_detect_fuzz") / "clip.mjp").string();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(TempPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

void ReadRecords(CVFSHandle* file, int fileType, LONGLONG offset)
{
    ReadFrameRecords(file, fileType, offset, 256, [](int, const FrameRecordFields&) { return true; });
}

void ReadHeaders(int fileType)
{
    CVFSHandle* file = OpenFootageFile(TempPath().c_str());
    if (file == InvalidFootageHandle()) {
        return;
    }
    switch (fileType) {
    case kFootageTypeFrameInfo:
    case kFootageTypeMjim:
    case kFootageTypeMphf:
    case kFootageTypeMpim:
    case kFootageTypeMlhf:
    case kFootageTypeMph2:
    case kFootageTypeQjx1:
    case kFootageTypeQjx2: {
        FootageFileHeader header;
        ReadFootageFileHeader(file, fileType, &header);
        if (fileType == kFootageTypeFrameInfo) {
            ReadRecords(file, fileType, static_cast<LONGLONG>(kFrameInfoHeaderSize));
        } else if (fileType == kFootageTypeMphf || fileType == kFootageTypeMlhf ||
                   fileType == kFootageTypeMph2) {
            ReadRecords(file, fileType, static_cast<LONGLONG>(kQuadHeaderSize));
        }
        break;
    }
    case kFootageTypeM430: {
        M430FileHeader header;
        ReadM430FileHeader(file, &header);
        size_t visited = 0;
        for (const M430Section& section : header.sections) {
            if (++visited > 16) {
                break;
            }
            if (section.kind == kM430SectionAudio) {
                AudioSectionHeader audio;
                ReadM430AudioSection(file, section.offset, &audio);
            } else {
                M430VideoSection video;
                if (ReadM430VideoSection(file, section.offset, &video) && video.headerLength >= 0) {
                    ReadRecords(file, fileType, section.offset + video.headerLength);
                }
            }
        }
        break;
    }
    default:
        break;
    }
    CloseFootageFile(file);
}

// Field reads and skips chosen by the input's own bytes.
void WalkWithBufferedReader(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return;
    }
    CVFSHandle* file = OpenFootageFile(TempPath().c_str());
    if (file == InvalidFootageHandle()) {
        return;
    }
    CBufferedReader reader(1 + data[0] % 64, 256);
    reader.AttachFile(file);
    BYTE scratch[256];
    for (size_t step = 0; step < 4096; ++step) {
        const BYTE op = data[step % size];
        LONG l = 0;
        DWORD u = 0;
        int i = 0;
        BYTE b = 0;
        LONGLONG q = 0;
        CDateTimeMs t;
        MlhfFrameRecord record;
        BOOL ok = FALSE;
        switch (op % 9) {
        case 0:
            ok = reader.ReadLong(&l);
            break;
        case 1:
            ok = reader.ReadULong(&u);
            break;
        case 2:
            ok = reader.ReadInt(&i);
            break;
        case 3:
            ok = reader.ReadByte(&b);
            break;
        case 4:
            ok = reader.ReadInt64(&q);
            break;
        case 5:
            ok = reader.ReadTime(&t);
            break;
        case 6:
            ok = reader.ReadBytes(scratch, op);
            break;
        case 7:
            ok = reader.Skip(static_cast<DWORD>(op) * 7);
            break;
        default:
            ok = ReadMlhfFrameRecord(reader, &record);
            break;
        }
        if (!ok && reader.GetBuffered() == 0 && op % 2 == 0) {
            break;
        }
    }
    CloseFootageFile(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = [] {
        (void)TempPath();
        // Header failures show message boxes; answer them without a person.
        platform::ui::SetModalResponder([](const platform::ui::ModalRequest&) { return IDOK; });
        return true;
    }();
    (void)prepared;

    if (!WriteInput(data, size)) {
        return 0;
    }
    int indexValid = 1;
    const int fileType = DetectFootageFileType(TempPath().c_str(), &indexValid);
    (void)GetFileTypeCapabilities(fileType);
    // The reader is made as the player makes it, opens the file without windows (header, sections,
    // the first indexing pass and any background loader), and is released again.
    const std::unique_ptr<CVideoSource> reader(CreateFootageReader(fileType));
    if (reader != nullptr) {
        reader->SetNoWindowMode(TRUE);
        reader->Open(TempPath().c_str());
    }
    int diagnosedType = -1;
    const FootageProblem problem = DiagnoseFootageFile(TempPath().c_str(), &diagnosedType);
    if (diagnosedType != fileType || GetFootageProblemText(problem) == nullptr) {
        std::abort(); // the diagnosis detects as detection does
    }
    ReadHeaders(fileType);
    // The record layouts are tried on every input, whatever its magic says.
    CVFSHandle* file = OpenFootageFile(TempPath().c_str());
    if (file != InvalidFootageHandle()) {
        for (int layout : {kFootageTypeFrameInfo, kFootageTypeMphf, kFootageTypeMlhf, kFootageTypeM430}) {
            ReadRecords(file, layout, 0);
        }
        CloseFootageFile(file);
    }
    WalkWithBufferedReader(data, size);
    return 0;
}
