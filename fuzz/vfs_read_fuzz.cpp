// The reads of a file on a recorder's file server, whole exchanges over a loopback connection: the
// request goes out, and the server's data block and reply block (the fuzz input) come back.
//
// Byte 0 chooses the call: bits 0-1 "ReadFile", "ReadFileEx" (with a move of the file pointer) or
// "ReadVornFrame" (with a channel), bit 2 an open handle number instead of the path; byte 1 the
// count of bytes asked for (times 97, plus 1). The rest is what the server sends, followed by the
// end of its sending. The caller's buffer is an exact-size heap block.
#include "link/vfs.h"
#include "link/vfs_remote.h"
#include "loopback_peer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > reelo::fuzz::kMaxPeerBytes + 2) {
        return 0;
    }
    auto socket = std::make_unique<reelo::fuzz::FedSocket>(data + 2, size - 2);
    CVFSConnection connection;
    connection.m_pSocket = socket.get();

    CVFSHandle record;
    std::strcpy(record.m_szHost, "127.0.0.1");
    std::strcpy(record.m_szPath, "||127.0.0.1\\rec\\cam01\\0001.dat");
    record.m_dwPort = 8000;
    if ((data[0] & 4) != 0) {
        record.m_hHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    }
    const DWORD count = 1u + data[1] * 97u;
    auto buffer = std::make_unique<BYTE[]>(count);
    DWORD read = 0;
    LARGE_INTEGER newPointer{};
    switch (data[0] & 3) {
    case 0:
        (void)vfs_remote::Read(record, "ReadFile", nullptr, 0, nullptr, buffer.get(), count, &read, -1,
                               &connection);
        break;
    case 1: {
        LARGE_INTEGER distance{};
        distance.QuadPart = 4096;
        (void)vfs_remote::Read(record, "ReadFileEx", &distance, 0, &newPointer, buffer.get(), count, &read,
                               -1, &connection);
        break;
    }
    default:
        (void)vfs_remote::Read(record, "ReadVornFrame", nullptr, 0, nullptr, buffer.get(), count, &read,
                               data[0] >> 4, &connection);
        break;
    }
    if (read > count) {
        __builtin_trap(); // more taken than asked for
    }
    record.m_hHandle = nullptr;
    return 0;
}
