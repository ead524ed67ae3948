// fuzz_seeds <folder> [target...]: writes the seed corpus of every fuzz target (or of the targets
// named) into <folder>/<target>/, made by the test fixture writers.
#include "tests/support/fuzz_seeds.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [target...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::string> targets(argv + 2, argv + argc);
    if (targets.empty()) {
        targets = reelo::test::FuzzTargetNames();
    }
    for (const std::string& target : targets) {
        const size_t written = reelo::test::WriteFuzzSeeds(target, folder + "/" + target);
        if (written == 0) {
            std::fprintf(stderr, "%s: no seeds written\n", target.c_str());
            return 1;
        }
        std::printf("%s: %zu seeds\n", target.c_str(), written);
    }
    return 0;
}
