// The names a directory's host names are shown by, in both views, on real
// directories: the input is the host names, separated by '/'. Each becomes a
// directory on drive C of a machine, holding one file named by its number.
// In both views no two shown names are equal, and each directory is found
// again by its shown name (in nolf, one without a leading dot: it never
// shows those) and, where a user can type its host name, by that spelling in
// any letter case (one that differs from a sibling's only in case may find
// the sibling). nolf shows valid 8.3 names, a name that is one already in
// upper case; nolf2c shows a name a user can type as it is, and no name that
// holds a character its view cannot show.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/name_rules.h"
#include "platform/attributes.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"

namespace {

// Enough names for every clash of spellings, few enough for a quick input.
constexpr std::size_t max_names = 24;
constexpr std::uint8_t every_entry = attr_hidden | attr_system | attr_directory;

std::string scratch;  // the folder of the machine description
std::string drive_c;  // the host directory of drive C

void remove_scratch() {
    rmdir(drive_c.c_str());
    unlink((scratch + "/machine.txt").c_str());
    rmdir(scratch.c_str());
}

std::vector<std::string> host_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty() && names.size() < max_names) {
        const std::size_t cut = text.find('/');
        std::string name(text.substr(0, cut));
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        // What a host directory may hold: no NUL, at most 255 bytes.
        name.resize(std::min({name.find('\0'), name.size(), std::size_t{255}}));
        if (name.empty() || name == "." || name == ".." ||
            std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        names.push_back(name);
    }
    return names;
}

/// The number of the host name whose directory the drive path reaches, by
/// the file it holds; -1 when the search finds no such directory.
long found_number(const std::string& path) {
    const std::string pattern = "C:\\" + path + "\\*.*";
    MachineEntry entry{};
    for (int error = machine_find_first(pattern.c_str(), every_entry, &entry); error == machine_ok;
         error = machine_find_next(&entry)) {
        if (entry.name[0] != '.') return std::strtol(entry.name, nullptr, 10);
    }
    return -1;
}

/// The name with its ASCII letters all in upper case (0), all in lower case
/// (1), or each in the case it does not have (2).
std::string in_case(std::string_view name, int which) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z' && which != 1) {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z' && which != 0) {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

/// The shown names of drive C's root, in the order of its host names.
std::vector<std::string> shown_names() {
    std::vector<std::string> shown;
    MachineEntry entry{};
    for (int error = machine_find_first("C:\\*.*", every_entry, &entry); error == machine_ok;
         error = machine_find_next(&entry)) {
        shown.emplace_back(entry.name);
    }
    return shown;
}

/// Whether the spelling reaches a directory whose host or shown name it is,
/// without regard to letter case.
bool reaches_its_own(const std::string& spelling, const std::vector<std::string>& hosts,
                     const std::vector<std::string>& shown, const std::vector<long>& numbers) {
    const long n = found_number(spelling);
    for (std::size_t k = 0; k < hosts.size(); ++k) {
        if (numbers[k] != n) continue;
        return folded(hosts[k]) == folded(spelling) || folded(shown[k]) == folded(spelling);
    }
    return false;
}

/// Reports what a view got wrong for one name, and ends the run as a finding.
[[noreturn]] void fail(bool short_form, const std::string& host, const std::string& shown,
                       const char* what) {
    std::fprintf(stderr, "%s: host name %s, shown %s: %s\n", short_form ? "nolf" : "nolf2c",
                 quoted(host).c_str(), quoted(shown).c_str(), what);
    std::abort();
}

void check_view(NameForm form, const std::vector<std::string>& hosts,
                const std::vector<long>& numbers) {
    machine.name_form = form;
    machine_reset_directories();
    const bool short_form = form == NameForm::short_names;
    const std::vector<std::string> shown = shown_names();
    if (shown.size() != hosts.size()) fail(short_form, "", "", "not one shown name each");
    for (std::size_t k = 0; k < hosts.size(); ++k) {
        const std::string& host = hosts[k];
        const std::string& name = shown[k];
        const auto check = [&](bool holds, const char* what) {
            if (!holds) fail(short_form, host, name, what);
        };
        bool first_of_its_case = true;
        for (std::size_t j = 0; j < k; ++j) {
            check(shown[j] != name, "shown as another name is");
            first_of_its_case = first_of_its_case && folded(hosts[j]) != folded(host);
        }
        if (short_form) {
            // A name with a leading dot stays one: it is never listed.
            check(valid_short_name(name) || name.starts_with('.'), "not a valid 8.3 name");
            const std::string upper = folded(host);
            check(!valid_short_name(upper) || !first_of_its_case || name == upper,
                  "an 8.3 name not shown as it is");
        } else {
            check(typeable_name(name) && name.size() <= 255, "a name the view cannot show");
            check(!typeable_name(host) || name == host, "a name the view holds not shown as it is");
        }
        // nolf never shows a name with a leading dot (the walk and the
        // completion leave them out): its host spelling is the one a user
        // knows, and may be another's shown name.
        if (!short_form || !name.starts_with('.')) {
            check(found_number(name) == numbers[k], "not found by its shown name");
        }
        if (!typeable_name(host)) continue;
        check(found_number(host) == numbers[k], "not found by its host spelling");
        for (int which = 0; which < 3; ++which) {
            check(reaches_its_own(in_case(host, which), hosts, shown, numbers),
                  "not found by its host spelling in another letter case");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The search fetches each entry itself: a worker's timing would make
    // the coverage of one input differ from run to run.
    setenv("NOLF_WORKERS", "1", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr ? tmp : "/tmp";
    std::string folder = base + "/nolf-names-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    scratch = folder;
    drive_c = scratch + "/c";
    const std::string description = scratch + "/machine.txt";
    const std::string text = "drive C: c fixed\n";
    const int fd = open(description.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mkdir(drive_c.c_str(), 0700) != 0 || fd < 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    close(fd);
    std::atexit(remove_scratch);
    setenv("NOLF_MACHINE", description.c_str(), 1);
    machine_start(NameForm::short_names);
    unsetenv("NOLF_MACHINE");
    // The names are the point, not the attributes.
    machine_use_attributes(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> wanted =
        host_names(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> hosts;
    std::vector<long> numbers;
    for (const std::string& name : wanted) {
        const std::string dir = drive_c + "/" + name;
        if (mkdir(dir.c_str(), 0700) != 0) continue;
        const long number = static_cast<long>(hosts.size());
        const int fd =
            open((dir + "/" + std::to_string(number)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        close(fd);
        hosts.push_back(name);
        numbers.push_back(number);
    }
    // In the order the machine reads them: by their bytes.
    std::vector<std::size_t> by_bytes(hosts.size());
    for (std::size_t i = 0; i < by_bytes.size(); ++i) by_bytes[i] = i;
    std::sort(by_bytes.begin(), by_bytes.end(),
              [&hosts](std::size_t a, std::size_t b) { return hosts[a] < hosts[b]; });
    std::vector<std::string> sorted_hosts;
    std::vector<long> sorted_numbers;
    for (std::size_t i : by_bytes) {
        sorted_hosts.push_back(hosts[i]);
        sorted_numbers.push_back(numbers[i]);
    }

    check_view(NameForm::short_names, sorted_hosts, sorted_numbers);
    check_view(NameForm::long_names, sorted_hosts, sorted_numbers);

    machine_reset_directories();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string dir = drive_c + "/" + hosts[i];
        unlink((dir + "/" + std::to_string(numbers[i])).c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
