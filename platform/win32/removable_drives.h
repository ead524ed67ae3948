// Whether a path lies on removable or optical media: in place of asking the drive type of the
// path's drive letter.
//
// The file system holding the path is found in the mount table (/proc/self/mountinfo: the mount
// point that is the longest prefix of the path); its device is removable when it is an optical
// drive (sr*) or when the block device, or the disk it is a partition of, says so in its
// "removable" flag under /sys/class/block.
#pragma once

#include <string>

namespace platform::win32 {

// The device ("/dev/sdb1") of the mount that holds path, or empty when none is found. The tables
// are read from the given files, so that tests can give their own.
std::string FindMountDevice(const std::string& path,
                            const std::string& mountInfoFile = "/proc/self/mountinfo");

// Whether the block device ("/dev/sr0", "/dev/sdb1") is optical or removable.
bool IsRemovableBlockDevice(const std::string& device,
                            const std::string& sysBlockFolder = "/sys/class/block");

// Both together, on the running system.
bool IsOnRemovableMedia(const std::string& path);

} // namespace platform::win32
