// Loads the input as a side index file, and again as an index embedded in a footage file, into
// both record sizes; then writes the index back when it loaded.
#include "footage/index/video_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& InputPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/index_file_fuzz." +
               std::to_string(getpid()) + ".idx";
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteInput(data, size)) {
        return 0;
    }
    for (LONG kind : {CVideoIndex::kCompactRecords, CVideoIndex::kFullRecords}) {
        CVideoIndex index;
        index.SetRecordKind(kind);
        if (index.LoadIndexFile(InputPath().c_str())) {
            const LONG count = index.GetCount();
            const CVideoFrameRecord* last = index.GetRecord(count - 1);
            volatile LONGLONG sink = last->m_llOffset + last->m_llSequence;
            (void)sink;
            index.EstimateFrameRate();
        }
        // The same bytes as an index embedded after a header: no length rule, the end of the file
        // still bounds it.
        CVFSHandle* file = CreateFile(InputPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE && file != nullptr) {
            index.LoadIndexFromFile(file, InputPath().c_str(), FALSE);
            CloseHandle(file);
        }
    }
    std::remove(InputPath().c_str());
    return 0;
}
