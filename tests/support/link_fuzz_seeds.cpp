/*
 * Makes the seed inputs of the two recorder-link fuzz targets. The command-message seeds are
 * frames built by BuildMessageFrame from a real CCommandMessage, along with empty, short-header,
 * damaged and doubled frames. The reply seeds are file-server replies written as "[[" ten-digit
 * length "]]" blocks of record text.
 */
#include "tests/support/link_fuzz_seeds.h"

#include "link/command_message.h"

#include <cstdio>
#include <string>

namespace reelo::test {
namespace {

std::vector<BYTE> LinkSeedBytes(const std::string& text)
{
    // The text's bytes, without a terminating zero.
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> Frame(const std::string& text, int level)
{
    // length receives the frame's size; the seed is empty when BuildMessageFrame returns nothing.
    DWORD length = 0;
    auto block = BuildMessageFrame(text.c_str(), level, &length);
    return block ? std::vector<BYTE>(block.get(), block.get() + length) : std::vector<BYTE>();
}

std::string Block(const std::string& bytes)
{
    char header[16];
    // Ten zero-padded digits between double brackets make 14 characters, so Block("0123456789")
    // gives "[[0000000010]]0123456789"; the 16-byte header leaves room for the zero that snprintf
    // writes.
    std::snprintf(header, sizeof header, "[[%010zu]]", bytes.size());
    return std::string(header, 14) + bytes;
}

} // namespace

std::vector<FuzzSeed> MakeCommandMessageSeeds()
{
    CCommandMessage message;
    message.SetCommand(kCommandAlarmCustomText);
    message.SetFieldInt("RuleID", 7);
    message.SetField("Description", "Door opened");
    const std::string text = message.GetText();
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"plain", Frame(text, 0)});
    seeds.push_back({"compressed", Frame(text + std::string(500, 'x'), 9)});
    seeds.push_back({"empty", LinkSeedBytes("[[0000000000]]")});
    // The length is in plain decimal without zero padding, so fewer than ten digits stand between
    // the brackets.
    seeds.push_back({"short-header", LinkSeedBytes("[[" + std::to_string(text.size()) + "]]" + text)});
    std::vector<BYTE> damaged = Frame(text + std::string(300, 'y'), 6);
    // Flips bit 0x40 ten bytes before the end, only for frames longer than 80 bytes; shorter
    // frames go in unchanged.
    if (damaged.size() > 80) {
        damaged[damaged.size() - 10] ^= 0x40;
    }
    seeds.push_back({"compressed-damaged", damaged});
    std::vector<BYTE> two = Frame(text, 0);
    // The literal is split because a hex escape takes every hex digit after it, so "\x05E..."
    // would read as one character.
    const std::vector<BYTE> second = Frame("Command\x05"
                                           "ExternalAlarm\x05",
                                           0);
    two.insert(two.end(), second.begin(), second.end());
    seeds.push_back({"two-messages", two});
    return seeds;
}

std::vector<FuzzSeed> MakeRemoteReplySeeds()
{
    std::vector<FuzzSeed> seeds;
    // In each block the first row, ended by \x05, names the columns, and each later row holds
    // \x04-separated values. The literals are split so that an escape cannot take the digits or
    // the letters A-F that follow it.
    seeds.push_back(
        {"read", LinkSeedBytes(Block("0123456789") + Block("RetVal\x04LastError\x04NewFilePointer\x05"
                                                           "1\x04"
                                                           "0\x04"
                                                           "4096\x05"))});
    seeds.push_back({"find", LinkSeedBytes(Block("RetVal\x04LastError\x04"
                                                 "FileAttributes\x04"
                                                 "CreationTime\x04"
                                                 "FileSizeLow\x04"
                                                 "FileName\x04"
                                                 "AlternateFileName\x05"
                                                 "3\x04"
                                                 "0\x04"
                                                 "128\x04"
                                                 "132537600000000000\x04"
                                                 "100\x04"
                                                 "CAM01.MJP\x04"
                                                 "CAM01~1.MJP\x05"))});
    // The first value row gives MountPoint "C:" and an empty Subscriber; the second row leaves
    // RetVal and LastError empty.
    seeds.push_back({"mount-points", LinkSeedBytes(Block("RetVal\x04LastError\x04MountPoint\x04Subscriber\x05"
                                                         "2\x04"
                                                         "0\x04"
                                                         "C:\x04\x05"
                                                         "\x04\x04"
                                                         "D:\x04player\x05"))});
    seeds.push_back({"no-last-error", LinkSeedBytes(Block("RetVal\x05"
                                                          "1\x05"))});
    // An opening brace stands in place of the first bracket.
    seeds.push_back({"bad-brackets", LinkSeedBytes("{[0000000003]]abc")});
    return seeds;
}

} // namespace reelo::test
