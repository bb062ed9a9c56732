// The /B template expander on one fixed entry: the input is the template.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/allocate.h"
#include "core/base/run_state.h"
#include "core/report/batch.h"
#include "fuzz/fuzz_platform.h"
#include "platform/platform.h"

// Expands the input as a batch template against one made-up match, so that only the template
// varies between inputs. The run state is reset first, since that reset would wipe the fields set
// after it, and the blocks allocated here are freed at the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_fresh_run();
    run.output_format = 'B';
    run.batch_template.assign(reinterpret_cast<const char*>(data), size);
    run.match_count = 2;  // a later entry: its line starts with a newline
    std::strcpy(run.volume_label_field, "SYSTEM     ");
    run.find_data = static_cast<FindData*>(allocate(find_record_size, "Main3"));
    if (run.find_data == nullptr) return 0;
    // Packed DOS time and date: seconds are halved, so 29 is the 58 below, and years count from
    // 1980, so 13 is 1993.
    set_find_entry(run.find_data, "SALES93.WK1", attr_archive | attr_read_only,
                   (14 << 11) | (3 << 5) | 29, (13 << 9) | (9 << 5) | 30, 123456);
    static const std::string full_name = "C:\\DATA\\REPORTS\\SALES93.WK1";
    EntryView entry{};
    entry.name = "SALES93.WK1";
    // Index of the last '.', after the seven characters of SALES93.
    entry.dot_pos = 7;
    entry.attr = attr_archive | attr_read_only;
    std::strcpy(entry.mode_string, "A    R");
    entry.size = 123456;
    entry.hour = 14;
    entry.minute = 3;
    entry.second = 58;
    entry.year = 13;
    entry.month = 9;
    entry.day = 30;
    entry.entry_path = "C:\\DATA\\REPORTS";
    entry.entry_path_length = std::strlen(entry.entry_path);
    entry.full_name = &full_name;
    entry.date_text = "30.09.93";
    // exit_program throws RunEnded here, so an expansion that ends the run still reaches the
    // release below.
    try {
        expand_batch_template(entry);
    } catch (const RunEnded&) {
    }
    fuzz_release_run();
    return 0;
}
