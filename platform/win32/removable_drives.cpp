/*
 * Decides whether a path lies on removable or optical media. FindMountDevice resolves the path and
 * scans a mountinfo table for the longest mount point that contains it, and returns that mount's
 * source device. IsRemovableBlockDevice accepts optical "sr" devices, or reads the sysfs
 * "removable" flag of the device or of its parent disk. IsOnRemovableMedia chains the two on the
 * live system tables.
 */
#include "platform/win32/removable_drives.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::win32 {

namespace {

// Mount points in the table escape spaces and a few other bytes as \ooo (octal).
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "/media/My\040Disc" becomes "/media/My Disc".
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                // In base 8 the digits "040" make 32, a space.
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "/media/disc" contains "/media/disc/a" but not "/media/discs". "/" contains every path.
bool IsUnder(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/") {
        return true;
    }
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::string ReadFirstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::string FindMountDevice(const std::string& path, const std::string& mountInfoFile)
{
    // When realpath fails, such as for a missing path, the path is matched as given.
    std::string resolved = path;
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) {
        resolved = buffer;
    }
    std::ifstream in(mountInfoFile);
    std::string line;
    std::string bestPoint;
    std::string bestDevice;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source options
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        // Only the first five fields are fixed; optional fields vary in number, so type and source
        // are found after the " - " separator.
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) {
            continue;
        }
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        if (!(tail >> type >> source)) {
            continue;
        }
        mountPoint = Unescape(mountPoint);
        // Because of >=, a later line with an equally long mount point replaces an earlier one.
        if (IsUnder(resolved, mountPoint) && mountPoint.size() >= bestPoint.size()) {
            bestPoint = mountPoint;
            bestDevice = Unescape(source);
        }
    }
    // Empty when no mount point contains the path or the table could not be read.
    return bestDevice;
}

bool IsRemovableBlockDevice(const std::string& device, const std::string& sysBlockFolder)
{
    const std::string prefix = "/dev/";
    if (device.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string name = device.substr(prefix.size());
    // Only a direct /dev entry, such as "/dev/sdb1", is looked up; "/dev/mapper/x" is refused.
    if (name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    if (name.compare(0, 2, "sr") == 0) {
        return true; // optical drives
    }
    const std::string folder = sysBlockFolder + "/" + name;
    if (ReadFirstLine(folder + "/removable") == "1") {
        return true;
    }
    // A partition carries no flag of its own: its disk's folder is its parent in sysfs.
    char buffer[PATH_MAX];
    // For sdb1, the resolved sysfs folder's parent is the folder of its disk, sdb, which holds the
    // flag.
    if (::realpath(folder.c_str(), buffer)) {
        std::string resolved = buffer;
        const size_t slash = resolved.rfind('/');
        if (slash != std::string::npos) {
            return ReadFirstLine(resolved.substr(0, slash) + "/removable") == "1";
        }
    }
    return false;
}

bool IsOnRemovableMedia(const std::string& path)
{
    const std::string device = FindMountDevice(path);
    return !device.empty() && IsRemovableBlockDevice(device);
}

} // namespace platform::win32
