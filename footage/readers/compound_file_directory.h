// CCompoundFileDirectory: the directory of sections at the end of an exported single-camera file,
// through which data of other kinds (audio, point-of-sale text, settings) rides along with the
// frames.
//
// Bytes at the end of a compound file, little-endian:
//
//   20 x N   the section entries in directory order: int64 offset, int64 size, int32 kind
//   4        int32 section count N
//   4        int32 size of the section entries in bytes (20 x N)
//   4        int32 version (1)
//   24       "[[COMPOUND_FILE_FOOTER]]", no terminating zero
#pragma once

#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <vector>

struct CCompoundFileSection {
    LONGLONG m_llOffset = 0; // file offset of the section's first byte
    LONGLONG m_llSize = 0;   // size of the section in bytes
    LONG m_nKind = 0;
};

class CCompoundFileDirectory {
public:
    static constexpr LONG kVersion = 1;
    static constexpr DWORD kEntrySize = 20;
    static constexpr DWORD kFooterLength = 24;
    // count, byte size, version and the footer text
    static constexpr DWORD kTrailerSize = 12 + kFooterLength;
    // The least number of entries the directory grows by.
    static constexpr size_t kMinGrowth = 4;

    // Empty, version 1.
    CCompoundFileDirectory();
    ~CCompoundFileDirectory();

    // Reads the directory from the end of the file. True when a footer was found and every entry it
    // announces was read (a count of 0 gives an empty directory). False for a file without the
    // footer, shorter than the trailer, or whose count and byte size disagree with each other or
    // with the file's length; the sections held before are dropped whenever a footer was found.
    BOOL Read(CVFSHandle* file, CVFSConnection* connection = nullptr);
    // The same, for a caller that has just measured the file: fileSize is taken as its length (the
    // trailer and the entries are read from there back), with no size query of its own.
    BOOL Read(CVFSHandle* file, LONGLONG fileSize, CVFSConnection* connection = nullptr);

    LONG GetVersion() const { return m_nVersion; }
    int GetCount() const;
    // Entries held without a new allocation. Read makes room for the announced count at once;
    // AddSection grows the room by an eighth of the count (at least kMinGrowth) when it is full.
    size_t GetCapacity() const { return m_sections.capacity(); }
    // Copies section i; false when i is outside 0..count-1 or out is null.
    BOOL GetSection(int i, CCompoundFileSection* out) const;
    void AddSection(LONG kind, LONGLONG offset, LONGLONG size);
    void RemoveAll();
    // Sets section i's size so that it ends at endOffset; an i out of range means the last section.
    // Nothing happens without sections.
    void SetSectionEnd(LONGLONG endOffset, int i);

    // Writes the entries, the count, the byte size, the version and the footer at the file's
    // current position, and closes the file afterwards when closeFile is set. Returns the count, or
    // -1 when a write failed (last error from the write).
    int Write(CVFSHandle* file, BOOL closeFile, CVFSConnection* connection = nullptr) const;
    // Creates (or truncates) the file at path and writes the directory as its only content.
    int Write(LPCSTR path, CVFSConnection* connection = nullptr) const;

private:
    LONG m_nVersion;
    std::vector<CCompoundFileSection> m_sections;
};
