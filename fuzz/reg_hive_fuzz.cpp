// Hive text as it lies in the registry folder, where anyone who can write the folder can change it:
// the input is parsed as a ".reg" file, built into a key tree under its first section's path and
// written back; what was written must parse again to the same tree.
#include "platform/registry/reg_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace platform::registry;

// Hive files stay small; this bounds the work of one input.
constexpr size_t kMaxInput = 256 * 1024;

// Whether two trees hold the same keys and values (names compared as the registry compares them).
bool SameTree(const CRegNode& a, const CRegNode& b)
{
    if (a.values.size() != b.values.size() || a.subKeys.size() != b.subKeys.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        const CRegValue& x = a.values[i];
        const CRegValue& y = b.values[i];
        if (!NamesEqual(x.name, y.name) || x.type != y.type || x.data != y.data) {
            return false;
        }
    }
    for (const auto& [folded, child] : a.subKeys) {
        const CRegNode* other = b.FindSubKey(child->name);
        if (other == nullptr || !SameTree(*child, *other)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CRegSection> sections;
    std::string error;
    if (!ParseRegText(text, sections, error)) {
        return 0;
    }
    for (const CRegSection& section : sections) {
        std::vector<std::string> components;
        (void)SplitKeyPath(section.path, components);
    }
    CRegNode root;
    if (!BuildTree(sections, "", root, error)) {
        return 0;
    }
    const std::string rootPath = sections.empty() ? std::string() : sections.front().path;
    const std::unique_ptr<CRegNode> copy = root.Clone();
    const std::string written = WriteRegText(*copy, rootPath);

    // A tree the parser accepted is written in a form it reads back unchanged.
    std::vector<CRegSection> again;
    CRegNode reread;
    if (!ParseRegText(written, again, error) || !BuildTree(again, rootPath, reread, error) ||
        !SameTree(root, reread)) {
        std::abort();
    }
    return 0;
}
