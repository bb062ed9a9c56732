// The argument sequence: options, predicates, masks and the path argument,
// from the command line and NOLF, through the drive list and the label
// entries, up to where each walk would start. The input is the arguments,
// one a line; a first line "NOLF=..." is the environment variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/run/main_sequence.h"
#include "fuzz/fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words = {"nolf"};
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() > 1 && words[1].starts_with("NOLF=")) {
        setenv("NOLF", words[1].c_str() + 5, 1);
        words.erase(words.begin() + 1);
    } else {
        unsetenv("NOLF");
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    fuzz_fresh_run();
    try {
        run_main(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const RunEnded&) {
    }
    fuzz_release_run();
    return 0;
}
