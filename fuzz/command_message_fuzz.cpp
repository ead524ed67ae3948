// Command messages as a peer sends them: framed, possibly compressed, possibly several in a row.
// Every message that parses is walked field by field.
#include "link/command_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryByteSource source(data, size);
    CTextRecordSet message;
    for (int i = 0; i < 8 && source.GetRemaining() > 0; ++i) {
        BOOL compressed = FALSE;
        if (!ReadCommandMessage(source, message, &compressed)) {
            break;
        }
        CString value;
        for (message.MoveFirst(); !message.IsEOF(); message.MoveNext()) {
            for (int c = 0; c < message.GetColumnCount(); ++c) {
                message.GetValueByIndex(c, value);
            }
            (void)message.GetInt64("UncompressedLength", 0);
            (void)GetCommandIndex(message.GetValuePointer("Command"));
        }
    }
    return 0;
}
