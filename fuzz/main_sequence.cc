// The whole main sequence over a tree that the input describes: the
// arguments, one a line (a first line "NOLF=..." is the environment
// variable), then a line "==" and the machine (fuzz_machine.h): its
// settings, then its entries. Masks meet real names there, the predicates
// real sizes, dates, times and attributes, and every listing, the header,
// the totals, the paging and the batch template many entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Without a line "==" the input is the arguments alone, and the tree
    // empty.
    std::string_view arguments = text;
    std::string_view machine;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.substr(at, end - at) == "==") {
            arguments = text.substr(0, at == 0 ? 0 : at - 1);
            machine = text.substr(std::min(end + 1, text.size()));
            break;
        }
        at = end + 1;
    }
    fuzz_fresh_run();
    describe_fuzz_machine(machine);
    fuzz_run_main(arguments);
    fuzz_release_run();
    return 0;
}
