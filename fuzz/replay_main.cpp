// Runs a fuzz target's LLVMFuzzerTestOneInput once over every input given, as an ordinary program
// built without libFuzzer: each argument is a file, or a folder whose files (sub-folders included)
// are run in name order, or -dict=<file>: the target's libFuzzer dictionary, which must parse as
// libFuzzer parses one (or a fuzzer started with it would stop at once), and each of whose entries
// is run as an input after the files. Every input is handed over in a heap block of exactly its size, so that
// a read behind it is caught by the sanitizers. A crash, a failed assertion or a sanitizer report (leaks
// included, at exit) ends the program with a failure; so does finding no input at all, which would test
// nothing.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool CollectInputs(const fs::path& argument, std::vector<fs::path>& inputs)
{
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
        inputs.push_back(argument);
        return true;
    }
    if (!fs::is_directory(argument, error)) {
        return false;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            found.push_back(it->path());
        }
    }
    if (error) {
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool ReadInput(const fs::path& path, std::vector<char>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// libFuzzer takes at most this many bytes of an entry; it leaves longer ones out without a word.
constexpr size_t kMaxDictionaryEntry = 64;

// One dictionary line: [name=]"bytes", where the bytes are printable characters, \\, \" and \xAB.
// False for anything else, as libFuzzer refuses it.
bool ParseDictionaryEntry(std::string_view line, std::vector<char>& entry)
{
    entry.clear();
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.remove_suffix(1);
    }
    const size_t open = line.find('"');
    if (open == std::string_view::npos || line.size() < open + 3 || line.back() != '"') {
        return false; // no quotes, or nothing between them
    }
    const std::string_view body = line.substr(open + 1, line.size() - open - 2);
    for (size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (!std::isprint(c) && !std::isspace(c)) {
            return false;
        }
        if (c != '\\') {
            entry.push_back(static_cast<char>(c));
        } else if (i + 1 < body.size() && (body[i + 1] == '\\' || body[i + 1] == '"')) {
            entry.push_back(body[++i]);
        } else if (i + 3 < body.size() && body[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(body[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(body[i + 3]))) {
            entry.push_back(static_cast<char>(std::stoi(std::string(body.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// The entries of a dictionary file; false, with the line that fails, for a file libFuzzer would
// refuse or an entry it would leave out.
bool ReadDictionary(const fs::path& path, std::vector<std::vector<char>>& entries)
{
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::vector<char> entry;
        if (!ParseDictionaryEntry(line, entry) || entry.size() > kMaxDictionaryEntry) {
            std::fprintf(stderr, "%s:%d: not a dictionary entry of at most %zu bytes\n", path.c_str(), number,
                         kMaxDictionaryEntry);
            return false;
        }
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        std::fprintf(stderr, "%s: no entries\n", path.c_str());
        return false;
    }
    return true;
}

// An exact-size copy of the bytes handed to the target; an empty input still gets a valid pointer
// that owns nothing readable.
void RunInput(const std::vector<char>& bytes)
{
    const size_t size = bytes.size();
    std::unique_ptr<uint8_t[]> data(new uint8_t[size > 0 ? size : 1]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), size);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<fs::path> inputs;
    std::vector<std::vector<char>> entries;
    const std::string_view dictionaryOption = "-dict=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, dictionaryOption.size()) == dictionaryOption) {
            if (!ReadDictionary(std::string(argument.substr(dictionaryOption.size())), entries)) {
                return 2;
            }
            continue;
        }
        if (!CollectInputs(argv[i], inputs)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    for (const fs::path& path : inputs) {
        std::vector<char> bytes;
        if (!ReadInput(path, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
        RunInput(bytes);
    }
    for (const std::vector<char>& entry : entries) {
        RunInput(entry);
    }
    std::fprintf(stderr, "replayed %zu inputs and %zu dictionary entries\n", inputs.size(), entries.size());
    return 0;
}
