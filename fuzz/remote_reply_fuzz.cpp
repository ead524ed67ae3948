// Replies of a recorder's file server: a data block and a reply block as they arrive after a
// request, and every reading the client makes of them.
#include "link/vfs_remote.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryByteSource source(data, size);
    std::vector<BYTE> block;
    if (vfs_remote::ReadFramedData(source, &block, 4096) < 0) {
        return 0;
    }
    std::vector<BYTE> replyText;
    if (vfs_remote::ReadFramedData(source, &replyText) < 0) {
        replyText = block; // a reply without a data block before it
    }
    CTextRecordSet reply;
    if (!vfs_remote::ParseReply(replyText, reply)) {
        return 0;
    }
    static const char* const kNames[] = {
        "RetVal",       "LastError", "NewFilePointer",       "CheckSum",     "FileSize",
        "CreationTime", "FileName",  "NumberOfBytesWritten", "TempFileName", "MountPoint"};
    for (const char* name : kNames) {
        (void)vfs_remote::GetReplyLong(reply, name);
        (void)vfs_remote::GetReplyInt64(reply, name);
        (void)vfs_remote::GetReplyString(reply, name);
    }
    WIN32_FIND_DATA find;
    vfs_remote::FillFindData(reply, &find);
    (void)std::strlen(find.cFileName);
    (void)std::strlen(find.cAlternateFileName);
    (void)vfs_remote::MountPointText(reply);
    // What a read copies: at most the count asked for.
    BYTE buffer[64];
    const size_t taken = block.size() < sizeof buffer ? block.size() : sizeof buffer;
    if (taken > 0) {
        std::memcpy(buffer, block.data(), taken);
    }
    return 0;
}
