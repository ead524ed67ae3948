// Texts that arrive as files and fields: the input as a record-set file (ANSI, and UTF-16 as
// recorders also write it) appended to a set and parsed, and the input (up to its first zero
// byte) as a date and time text and as quoted-printable text.
#include "core/date_time_ms.h"
#include "core/general_utilities.h"
#include "core/text_record_set.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Record-set files of a recorder stay far below this; it bounds the work of one input.
constexpr size_t kMaxInput = 256 * 1024;

// The input file: in the scratch folder the replay sets as the drive prefix, else in TMPDIR.
const std::string& InputPath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("REELO_PREFIX");
        if (folder == nullptr || folder[0] == '\0' || access(folder, W_OK) != 0) {
            folder = std::getenv("TMPDIR");
        }
        return std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/text_file_fuzz." +
               std::to_string(getpid()) + ".txt";
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

void WalkSet(CTextRecordSet& set)
{
    CString value;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
        for (int c = 0; c < set.GetColumnCount(); ++c) {
            set.GetValueByIndex(c, value);
        }
    }
    CString whole;
    set.GetTextString(whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    if (WriteInput(data, size)) {
        for (const BOOL utf16 : {FALSE, TRUE}) {
            // Into an empty set, and behind a parsed header row as the readers append it.
            CTextRecordSet empty;
            if (empty.LoadFromFile(InputPath().c_str(), utf16, FALSE, nullptr) && empty.Parse()) {
                WalkSet(empty);
            }
            CTextRecordSet set;
            if (set.SetText("Name\x04Value\x05") && set.Parse()) {
                volatile BOOL keepGoing = TRUE;
                if (set.LoadFromFile(InputPath().c_str(), utf16, FALSE, &keepGoing)) {
                    WalkSet(set);
                }
            }
        }
        std::remove(InputPath().c_str());
    }

    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    CDateTimeMs time;
    if (time.ParseDateTimeSafe(text.c_str())) {
        (void)time.FormatDateTime();
    }
    (void)time.ParseDateTimeSafe(text.c_str(), 0, 0x0409);
    CString decoded;
    DecodeQuotedPrintable(text.c_str(), decoded);
    // Encoded text decodes to itself where it holds no line breaks of its own.
    if (text.find_first_of("\r\n") == std::string::npos) {
        CString encoded;
        EncodeQuotedPrintable(text.c_str(), encoded);
        DecodeQuotedPrintable(encoded, decoded);
        if (std::strcmp(decoded.GetString(), text.c_str()) != 0) {
            std::abort();
        }
    }
    return 0;
}
