// Copying footage from removable media before it opens: the operator's answer, the space check,
// failures, and copy lists that never overflow.
#include "player/export/removable_media_copy.h"

#include "platform/ui/window_api.h"
#include "platform/win32/removable_drives.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

// Answers each media query from fields a test sets, and records every question, copy and delete.
// Files are held as a set of paths, so a test can see what remains afterwards.
class FakeMedia : public CRemovableMediaOperations {
public:
    bool removable = true;
    int answer = IDYES;
    bool tempFails = false;
    ULONGLONG free = 1ULL << 40;
    bool copyFails = false;
    std::map<std::string, ULONGLONG> sizes;
    std::set<std::string> files;
    std::vector<std::string> asked; // captions, in order
    std::vector<std::string> texts;
    std::vector<std::string> copiedFrom;
    std::vector<std::string> copiedTo;
    std::set<std::string> deleted;
    int temps = 0;

    bool IsRemovableMedia(const std::string&) override { return removable; }
    int Ask(const std::string& text, const std::string& caption, UINT) override
    {
        asked.push_back(caption);
        texts.push_back(text);
        return answer;
    }
    bool MakeTempFile(std::string& path) override
    {
        if (tempFails) {
            return false;
        }
        // Temporary names are numbered from 1 in the order they are made: /tmp/qrd1.TMP, then
        // /tmp/qrd2.TMP.
        path = "/tmp/qrd" + std::to_string(++temps) + ".TMP";
        files.insert(path);
        return true;
    }
    bool RenameFile(const std::string& from, const std::string& to) override
    {
        files.erase(from);
        files.insert(to);
        return true;
    }
    bool FileExists(const std::string& path) override { return files.count(path) > 0; }
    // Paths with no set size report 0 bytes.
    ULONGLONG FileSize(const std::string& path) override { return sizes.count(path) ? sizes[path] : 0; }
    ULONGLONG FreeBytes() override { return free; }
    char TempDriveLetter() override { return 'C'; }
    bool CopyFiles(const std::vector<std::string>& from, const std::vector<std::string>& to) override
    {
        copiedFrom = from;
        copiedTo = to;
        return !copyFails;
    }
    void DeleteFile(const std::string& path) override
    {
        deleted.insert(path);
        files.erase(path);
    }
};

TEST(RemovableMediaCopy, AnswersSpaceAndFailures)
{
    const std::vector<std::string> original = {"/media/cd/A.MJP", "/media/cd/B.MJP"};
    const struct {
        const char* name;
        bool removable;
        int answer;
        ULONGLONG free;
        bool copyFails;
        bool replaced;
        std::vector<std::string> captions;
    } cases[] = {
        {"not removable", false, IDYES, 1ULL << 40, false, false, {}},
        {"yes", true, IDYES, 1ULL << 40, false, true, {"Copy Files to Hard Drive"}},
        {"no", true, IDNO, 1ULL << 40, false, false, {"Copy Files to Hard Drive"}},
        {"not enough space",
         true,
         IDYES,
         1048576,
         false,
         false,
         {"Copy Files to Hard Drive", "Not Enough Space on Drive", "Files Not Copied"}},
        {"copy fails",
         true,
         IDYES,
         1ULL << 40,
         true,
         false,
         {"Copy Files to Hard Drive", "Files Not Copied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedia media;
        media.removable = c.removable;
        media.answer = c.answer;
        media.free = c.free;
        media.copyFails = c.copyFails;
        // A needs 3 MiB and B half a MiB, 3.5 MiB together, which fits in 1 << 40 bytes free but
        // not in 1048576.
        media.sizes = {{original[0], 3 * 1048576ULL}, {original[1], 1048576ULL / 2}};
        // A.cfg is A's side file; B has none, so only A's is copied along.
        media.files = {original[0], original[1], "/media/cd/A.cfg"};
        std::vector<std::string> paths = original;
        std::vector<std::string> copies;
        EXPECT_EQ(CopyFromRemovableMedia(paths, media, copies), c.replaced);
        EXPECT_EQ(media.asked, c.captions);
        if (c.replaced) {
            // Each original is replaced by its temporary name with ".mjp" added, and the same
            // paths are reported as the copies made.
            EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/qrd1.TMP.mjp", "/tmp/qrd2.TMP.mjp"}));
            EXPECT_EQ(copies, paths);
            // A's side file travels along in the copy lists only.
            EXPECT_EQ(media.copiedFrom,
                      (std::vector<std::string>{original[0], "/media/cd/A.cfg", original[1]}));
            EXPECT_EQ(media.copiedTo, (std::vector<std::string>{"/tmp/qrd1.TMP.mjp", "/tmp/qrd1.TMP.cfg",
                                                                "/tmp/qrd2.TMP.mjp"}));
        } else {
            EXPECT_EQ(paths, original);
            EXPECT_TRUE(copies.empty());
            // When nothing is replaced, every temporary file made along the way must have been
            // deleted.
            for (const std::string& file : media.files) {
                EXPECT_EQ(file.rfind("/tmp/", 0), std::string::npos) << "left behind: " << file;
            }
        }
        if (std::string(c.name) == "not enough space") {
            // 3.5 MB needed, 1 MB free: 2.5 MB missing, rounded to the nearest.
            EXPECT_EQ(media.texts[1], "There is not enough space on C:. An additional 3 MB is required.");
        }
    }
}

TEST(RemovableMediaCopy, NoTemporaryNameFailsTheCopy)
{
    FakeMedia media;
    media.tempFails = true;
    std::vector<std::string> paths = {"/media/cd/A.MJP"};
    std::vector<std::string> copies;
    EXPECT_FALSE(CopyFromRemovableMedia(paths, media, copies));
    EXPECT_EQ(media.asked,
              (std::vector<std::string>{"Copy Files to Hard Drive", "Error", "Files Not Copied"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/media/cd/A.MJP"}));
}

TEST(RemovableMediaCopy, ListsThatWouldOverflowFailTheCopy)
{
    CCopyList list;
    const std::string path(1000, 'p');
    EXPECT_TRUE(list.Add(path));
    EXPECT_TRUE(list.Add(path));
    EXPECT_TRUE(list.Add(path));
    EXPECT_TRUE(list.Add(path));
    // Four 1000-character paths use 4005 bytes: 1001 for each entry plus one more for the list.
    EXPECT_EQ(list.BytesUsed(), 4005u);
    EXPECT_FALSE(list.Add(std::string(172, 'q'))); // 4005 + 173 > 4177
    // 171 characters take 172 bytes, bringing the total to 4177, which is kCapacity.
    EXPECT_TRUE(list.Add(std::string(171, 'q')));  // exactly full
    EXPECT_EQ(list.BytesUsed(), CCopyList::kCapacity);
    EXPECT_FALSE(list.Add("x"));

    // Many long paths: the copy fails with the message, nothing is copied, no copy is left.
    FakeMedia media;
    std::vector<std::string> paths;
    // Forty paths of about 215 characters each need far more than kCapacity, so the list cannot be
    // built.
    for (int i = 0; i < 40; ++i) {
        paths.push_back("/media/cd/" + std::string(200, 'a' + i % 26) + std::to_string(i) + ".MJP");
    }
    const std::vector<std::string> original = paths;
    std::vector<std::string> copies;
    EXPECT_FALSE(CopyFromRemovableMedia(paths, media, copies));
    EXPECT_EQ(paths, original);
    EXPECT_TRUE(media.copiedFrom.empty());
    EXPECT_EQ(media.asked.back(), "Files Not Copied");
    // The fake starts with no files, so none left shows that each temporary file made was deleted.
    EXPECT_EQ(media.files.size(), 0u);
}

TEST(RemovableMediaCopy, TheFileSystemCopyCopiesEveryByteOrFails)
{
    reelo::test::EnsureQtApp();
    const std::string folder = reelo::test::FreshScratchSubfolder("copy");
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // The bytes vary with position, so a chunk that is dropped, repeated or misplaced changes
        // the copy; the size is not a multiple of 4096.
        big[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::ofstream(folder + "/a.mjp", std::ios::binary) << big;
    std::ofstream(folder + "/a.cfg") << "Time true 20\n";
    CFileSystemMediaOperations operations(nullptr);
    ASSERT_TRUE(
        operations.CopyFiles({folder + "/a.mjp", folder + "/a.cfg"}, {folder + "/b.mjp", folder + "/b.cfg"}));
    std::ifstream copy(folder + "/b.mjp", std::ios::binary);
    const std::string copied((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(copied == big);
    // "Time true 20\n" is 13 bytes, so the side file also arrives whole.
    EXPECT_EQ(operations.FileSize(folder + "/b.cfg"), 13u);
    EXPECT_FALSE(operations.CopyFiles({folder + "/missing.mjp"}, {folder + "/c.mjp"}));
    // Copying fails both for a missing source and for a destination folder that does not exist.
    EXPECT_FALSE(operations.CopyFiles({folder + "/a.mjp"}, {folder + "/no/such/folder/c.mjp"}));
}

TEST(RemovableDrives, MountTableAndRemovableFlags)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("drives");
    std::ofstream(folder + "/mountinfo")
        << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        << "40 22 11:0 / /media/cd\\040drive ro shared:5 - iso9660 /dev/sr0 ro\n"
        << "41 22 8:17 / /media/stick rw shared:6 - vfat /dev/sdb1 rw\n";
    // The "\040" escape in the mount table stands for a space, so the path with a space matches
    // the CD mount.
    EXPECT_EQ(platform::win32::FindMountDevice("/media/cd drive/A.MJP", folder + "/mountinfo"), "/dev/sr0");
    EXPECT_EQ(platform::win32::FindMountDevice("/media/stick/x/B.MJP", folder + "/mountinfo"), "/dev/sdb1");
    // "/media/sticky" is not under "/media/stick", so matching follows whole path parts and falls
    // back to the root mount.
    EXPECT_EQ(platform::win32::FindMountDevice("/media/sticky/B.MJP", folder + "/mountinfo"), "/dev/sda1");

    const std::string sys = reelo::test::FreshScratchSubfolder("drives/sys");
    reelo::test::ScratchSubfolder("drives/sys/sdb");
    reelo::test::ScratchSubfolder("drives/sys/sda");
    std::ofstream(sys + "/sdb/removable") << "1\n";
    std::ofstream(sys + "/sda/removable") << "0\n";
    // No sr0 entry exists under sys, yet /dev/sr0 still counts as removable. sdb and sda are
    // judged by the "1" or "0" in their removable file.
    EXPECT_TRUE(platform::win32::IsRemovableBlockDevice("/dev/sr0", sys));
    EXPECT_TRUE(platform::win32::IsRemovableBlockDevice("/dev/sdb", sys));
    EXPECT_FALSE(platform::win32::IsRemovableBlockDevice("/dev/sda", sys));
    EXPECT_FALSE(platform::win32::IsRemovableBlockDevice("tmpfs", sys));
    // Names outside /dev, or with ".." in them, are not treated as removable.
    EXPECT_FALSE(platform::win32::IsRemovableBlockDevice("/dev/../etc", sys));
}

} // namespace
