// The machine description parser. Relative drive directories are taken
// from the folder of the description, here an absolute one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/description/machine_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MachineConfig config;
    std::string error;
    if (!parse_machine_description("/nonexistent/machine.txt", text, &config, &error) &&
        (error.empty() || error[0] != '%' || error.back() != '\n')) {
        __builtin_trap();  // every refusal is one whole message
    }
    return 0;
}
