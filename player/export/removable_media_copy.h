// Copying footage from removable and optical media into the temporary folder before it opens, so
// that playback reads from the hard disk.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <string>
#include <vector>

// A double-null-terminated list of paths of a fixed capacity (the source and target lists of one
// copy). A path that does not fit is refused, so the list never overflows.
class CCopyList {
public:
    static constexpr size_t kCapacity = 4177;
    // False (and nothing added) when the path and the list's final terminator do not fit.
    bool Add(const std::string& path);
    const std::vector<std::string>& Paths() const { return m_paths; }
    size_t BytesUsed() const { return m_bytes; }

private:
    std::vector<std::string> m_paths;
    size_t m_bytes = 1; // the final terminator
};

// What the copy asks of the system and the operator; the real one works on the file system, tests
// give fakes.
class CRemovableMediaOperations {
public:
    virtual ~CRemovableMediaOperations() = default;
    // Whether the path lies on a removable or optical drive.
    virtual bool IsRemovableMedia(const std::string& path) = 0;
    // A message box (MB_* type); the button pressed.
    virtual int Ask(const std::string& text, const std::string& caption, UINT type) = 0;
    // Makes a new empty file with a unique name in the temporary folder; false when none can be made.
    virtual bool MakeTempFile(std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual ULONGLONG FileSize(const std::string& path) = 0;
    // Free bytes on the temporary folder's file system.
    virtual ULONGLONG FreeBytes() = 0;
    // The letter shown for the temporary folder's drive.
    virtual char TempDriveLetter() = 0;
    // Copies from[i] to to[i], showing progress; false when any copy failed.
    virtual bool CopyFiles(const std::vector<std::string>& from, const std::vector<std::string>& to) = 0;
    virtual void DeleteFile(const std::string& path) = 0;
};

// The operations on the real file system, with message boxes owned by owner.
class CFileSystemMediaOperations : public CRemovableMediaOperations {
public:
    explicit CFileSystemMediaOperations(HWND owner) : m_owner(owner) {}
    bool IsRemovableMedia(const std::string& path) override;
    int Ask(const std::string& text, const std::string& caption, UINT type) override;
    bool MakeTempFile(std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    bool FileExists(const std::string& path) override;
    ULONGLONG FileSize(const std::string& path) override;
    ULONGLONG FreeBytes() override;
    char TempDriveLetter() override;
    bool CopyFiles(const std::vector<std::string>& from, const std::vector<std::string>& to) override;
    void DeleteFile(const std::string& path) override;

private:
    HWND m_owner;
};

// When the first path lies on removable media and the operator agrees, copies the footage (and
// each footage file's ".cfg" side file) into the temporary folder and replaces the list by the
// copies, which are added to tempCopies. Any failure is reported, deletes the copies made, and
// leaves the list as it was. True when the list was replaced.
bool CopyFromRemovableMedia(std::vector<std::string>& paths, CRemovableMediaOperations& operations,
                            std::vector<std::string>& tempCopies);
