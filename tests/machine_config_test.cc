// The machine description, the default machine, the host's date format and
// the console.
#include "platform/machine/description/machine_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"

namespace {

/// A folder with the directories that descriptions name, and a plain file.
struct DescriptionFolder {
    // Declared before file on purpose: members are initialised in order of declaration, and the
    // default value of file reads dir.path.
    TempDir dir;
    std::string file = dir.path + "/machine.txt";

    DescriptionFolder() {
        build_tree(dir.path, {{"c/"}, {"a/"}, {"share/"}, {"c/WORK/"}, {"plain", 10}});
    }

    /// Parses text as this folder's description; "" when it loads, else the
    /// message.
    std::string parse(const std::string& text, MachineConfig* config) const {
        // The text goes straight to the parser and machine.txt is not written here. Its path
        // serves two ends: it is named in the messages, and its folder is where relative
        // directories such as "c" start.
        std::string error;
        return parse_machine_description(file, text, config, &error) ? "" : error;
    }
};

// One faulty text, the line its message must name, counted from 1, and the message's words after
// "line N: ".
struct BadDescription {
    const char* text;
    int line;
    const char* what;
};

TEST(MachineDescription, EachBadLineGivesItsMessage) {
    const BadDescription cases[] = {
        {"drvie C: c fixed", 1, "unknown setting \"drvie\""},
        {"drive C: c fixd", 1, "unknown drive kind \"fixd\""},
        {"drive C: nothere fixed", 1, "no such directory \"nothere\""},
        {"drive C: /no/such/dir fixed", 1, "no such directory \"/no/such/dir\""},
        {"drive C: plain fixed", 1, "not a directory \"plain\""},
        {"drive C: c fixed label=ABCDEFGHIJKL", 1, "label longer than 11 characters"},
        {"drive C: c fixed label=\"MY DISK", 1, "unterminated quote in \"label=\"MY DISK\""},
        {"drive C: c fixed label=A label=B", 1, "label given twice"},
        {"drive C: c fixed cwd=WORK", 1, "cwd \"WORK\" does not begin with \"\\\""},
        {"drive C: c fixed colour=red", 1, "unknown drive option \"colour=red\""},
        {"drive C: c fixed attributes=samba", 1, "unknown attribute source \"samba\""},
        {"drive C: c fixed attributes=", 1, "unknown attribute source \"\""},
        {"drive C: c fixed attributes=ntfs attributes=none", 1, "attributes given twice"},
        {"drive C: c fixed attributes=mode-bits", 1,
         "mode-bits without its maps (mode-bits:archive,hidden,system or mode-bits:none)"},
        {"drive C: c fixed attributes=mode-bits:", 1, "unknown attribute map \"\""},
        {"drive C: c fixed attributes=mode-bits:archive,", 1, "unknown attribute map \"\""},
        {"drive C: c fixed attributes=mode-bits:Hidden", 1, "unknown attribute map \"Hidden\""},
        {"drive C: c fixed attributes=mode-bits:none,archive", 1, "unknown attribute map \"none\""},
        {"drive C: c fixed attributes=mode-bits:system,hidden,system", 1,
         "attribute map given twice: \"system\""},
        {"drive CC: c fixed", 1, "bad drive letter \"CC:\""},
        {"drive 1: c fixed", 1, "bad drive letter \"1:\""},
        {"drive", 1, "missing drive letter"},
        {"drive C:", 1, "missing directory"},
        {"drive C: \"\" fixed", 1, "missing directory"},
        {"drive C: c", 1, "missing drive kind"},
        {"drive C: c fixed\ndrive c: a remote", 2, "drive \"c:\" named twice"},
        {"drive E: removable empty label=X", 1, "unexpected \"label=X\""},
        {"drive B: alias B:", 1, "drive \"B:\" is an alias of itself"},
        {"drive B: alias A: C:", 1, "unexpected \"C:\""},
        {"drive B: alias 7", 1, "bad drive letter \"7\""},
        {"drive C: c fixed\n\ndrive B: alias A:", 3, "alias of drive \"A:\" that is not named"},
        {"drive A: a removable\ndrive B: alias A:\ndrive D: alias b:", 3,
         "alias of drive \"B:\" that is itself an alias"},
        {"drive C: c fixed\ncurrent D:", 2, "current drive \"D:\" is not named"},
        {"drive C: c fixed\ncurrent D:\ndrive B: alias Q:", 2, "current drive \"D:\" is not named"},
        {"drive C: c fixed\ncurrent C:\ncurrent C:", 3, "current drive given twice"},
        {"drive C: c fixed\ncurrent C: D:", 2, "unexpected \"D:\""},
        {"drive C: c fixed\ncountry xyz .", 2, "unknown date order \"xyz\""},
        {"drive C: c fixed\ncountry dmy ab", 2, "bad date separator \"ab\""},
        {"drive C: c fixed\ncountry dmy", 2, "missing date separator"},
        {"drive C: c fixed\ncountry", 2, "missing date order"},
        {"drive C: c fixed\ncountry fail now", 2, "unexpected \"now\""},
        {"drive C: c fixed\ncountry dmy .\ncountry fail", 3, "country given twice"},
        {"drive C: c fixed\nclock 1993-02-29 10:00:00", 2, "bad date \"1993-02-29\""},
        {"drive C: c fixed\nclock 1993-9-30 14:03:00", 2, "bad date \"1993-9-30\""},
        {"drive C: c fixed\nclock 1979-12-31 14:03:00", 2, "bad date \"1979-12-31\""},
        {"drive C: c fixed\nclock 1993-13-01 14:03:00", 2, "bad date \"1993-13-01\""},
        {"drive C: c fixed\nclock 1993-09-30 24:00:00", 2, "bad time \"24:00:00\""},
        {"drive C: c fixed\nclock 1993-09-30 14:60:00", 2, "bad time \"14:60:00\""},
        {"drive C: c fixed\nclock 1993-09-30 1x:03:00", 2, "bad time \"1x:03:00\""},
        {"drive C: c fixed\nclock 1993-09-30", 2, "missing time"},
        {"drive C: c fixed\nclock 1993-09-30 14:03:00 UTC", 2, "unexpected \"UTC\""},
        {"drive C: c fixed\x01", 1, "control character in line"},
        {"# only a comment\n\n", 2, "no drive named"},
        {"", 1, "no drive named"},
    };
    DescriptionFolder folder;
    for (const BadDescription& c : cases) {
        // A new config for each text, so that no drive or setting of an earlier case can bring
        // about or hide a message.
        MachineConfig config;
        // The whole message is compared, from its leading "%" to the closing line feed, so a
        // change to the wording or the line count shows here.
        EXPECT_EQ(folder.parse(c.text, &config), "%Machine description " + folder.file + ", line " +
                                                     std::to_string(c.line) + ": " + c.what + "\n")
            << c.text;
    }
}

TEST(MachineDescription, GoodFileLoadsEverySetting) {
    DescriptionFolder folder;
    // This line tries a lower-case drive letter, an absolute directory and a slash at its end. It
    // stands apart because the path of the temporary folder is known only at run time.
    const std::string share = "drive d: " + folder.dir.path + "/share/ remote\n";
    // The text mixes the layouts a description may have: comments on their own line and after a
    // setting, a blank line, indentation, a carriage return before the line feed, quoted labels,
    // and letters in either case.
    write_file(folder.file,
               "# the machine of the tests\n"
               "drive C: c fixed label=SYSTEM cwd=\\WORK\\   # the system disk\n" +
                   share +
                   "drive A: a removable label=\"MY DISK\"\n"
                   "\n"
                   "drive B: alias A:\n"
                   "  drive E: removable empty\r\n"
                   "current c:\n"
                   "country dmy .\n"
                   "clock 1993-09-30 14:03:00\n");
    // machine_start finds the description through this variable. The environment belongs to the
    // whole test process, so it is unset right after the start; otherwise a later test would start
    // from a file whose folder is gone.
    setenv("NOLF_MACHINE", folder.file.c_str(), 1);
    machine_start(NameForm::short_names);
    unsetenv("NOLF_MACHINE");

    EXPECT_EQ(machine.name_form, NameForm::short_names);
    // One bit for each drive letter, A: being bit 0. A: to E: are named, so 1 + 2 + 4 + 8 + 16 =
    // 0x1F: the alias B: and the empty E: count as well.
    EXPECT_EQ(machine_drive_map(), 0x1Fu);
    EXPECT_EQ(machine_current_drive(), 2);
    const DriveKind kinds[6] = {DriveKind::removable,       DriveKind::alias,
                                DriveKind::fixed,           DriveKind::remote,
                                DriveKind::removable_empty, DriveKind::absent};
    for (int drive = 0; drive < 6; ++drive) EXPECT_EQ(machine_drive_kind(drive), kinds[drive]);
    // Drives are numbered from 0 for A: to 25 for Z:, so 26 is the first number past the table and
    // must read as an absent drive.
    EXPECT_EQ(machine_drive_kind(26), DriveKind::absent);
    // B: leads to A:, number 0. A drive that is no alias gives its own number, so callers can use
    // the result without asking for the kind first.
    EXPECT_EQ(machine_alias_target(1), 0);
    EXPECT_EQ(machine_alias_target(0), 0);
    EXPECT_EQ(machine_alias_target(2), 2);
    EXPECT_STREQ(machine_drive_label(2), "SYSTEM");
    EXPECT_STREQ(machine_drive_label(0), "MY DISK");
    EXPECT_STREQ(machine_drive_label(1), "MY DISK");  // the same medium under its second letter
    EXPECT_STREQ(machine_drive_label(3), "");
    // The relative "c" is joined to the description's folder, and the slash at the end of "share/"
    // is dropped, so a path can be appended with a single slash between.
    EXPECT_EQ(machine.drives[2].host_dir, folder.dir.path + "/c");
    EXPECT_EQ(machine.drives[3].host_dir, folder.dir.path + "/share");
    EXPECT_EQ(machine.drives[2].cwd, "\\WORK");
    EXPECT_EQ(machine.drives[3].cwd, "\\");

    const MachineCountry country = machine_country();
    EXPECT_TRUE(country.ok);
    // Date orders are numbers: 0 is month first, 1 day first and 2 year first. Here "dmy" gives 1.
    EXPECT_EQ(country.date_order, 1);
    EXPECT_EQ(country.separator, '.');

    const MachineClock clock = machine_clock();
    EXPECT_EQ(clock.year, 1993);
    EXPECT_EQ(clock.month, 9);
    EXPECT_EQ(clock.day, 30);
    // The description gives no weekday, so it has to be worked out from the date. Thursday as 4
    // means that the count starts with Sunday as 0.
    EXPECT_EQ(clock.weekday, 4);  // a Thursday
    EXPECT_EQ(clock.hour, 14);
    EXPECT_EQ(clock.minute, 3);
    EXPECT_EQ(clock.second, 0);
    // The setting goes down to seconds, so the hundredths are 0. Exact values can be expected here
    // because the time comes from the description and not from the host.
    EXPECT_EQ(clock.hundredths, 0);
}

TEST(MachineDescription, DefaultsAndOtherForms) {
    DescriptionFolder folder;
    MachineConfig config;
    ASSERT_EQ(folder.parse("drive A: a removable\n"
                           "drive C: c fixed\n"
                           "country ymd none\n",
                           &config),
              "");
    EXPECT_EQ(config.current_drive, 0);  // the first drive named
    EXPECT_EQ(config.country_source, CountrySource::fixed);
    EXPECT_EQ(config.country_order, 2);
    // The word "none" stands for no separator, held as a zero character and not as the word's
    // first letter.
    EXPECT_EQ(config.country_separator, '\0');
    EXPECT_FALSE(config.clock_fixed);
    EXPECT_EQ(config.drives[0].cwd, "\\");

    // The same config is parsed into again: A:, the current drive 0 and the country of the first
    // text must leave no trace, or the current drive would not become 25 and "country" would count
    // as given twice. The last line has no line feed and still counts. 29 February is right in
    // 2000, a leap year, while 1993-02-29 is refused above.
    ASSERT_EQ(folder.parse("drive Z: c fixed\ncountry fail\nclock 2000-02-29 23:59:59", &config),
              "");
    EXPECT_EQ(config.current_drive, 25);
    EXPECT_EQ(config.country_source, CountrySource::fail);
    EXPECT_EQ(config.clock_day, 29);
}

// A drive names where its attributes come from; without the option, or with
// auto, they are chosen by file system type.
TEST(MachineDescription, AttributeSources) {
    // What a drive option must give. Where named is false the drive holds no source at all, and
    // kind and mapped are not looked at. "none" and "mode-bits:none" differ in kind although both
    // map nothing, and the order in which maps are listed does not change the resulting bits.
    struct Case {
        const char* option;
        bool named;
        AttrKind kind;
        std::uint8_t mapped;
    } cases[] = {
        {"", false, AttrKind::none, 0},
        {"attributes=auto", false, AttrKind::none, 0},
        {"attributes=dosattrib", true, AttrKind::samba, 0},
        {"attributes=ntfs", true, AttrKind::ntfs, 0},
        {"attributes=none", true, AttrKind::none, 0},
        {"attributes=mode-bits:none", true, AttrKind::mode_bits, 0},
        {"attributes=mode-bits:system,archive", true, AttrKind::mode_bits,
         attr_archive | attr_system},
        {"attributes=mode-bits:archive,hidden,system", true, AttrKind::mode_bits,
         attr_archive | attr_hidden | attr_system},
    };
    DescriptionFolder folder;
    for (const Case& c : cases) {
        MachineConfig config;
        ASSERT_EQ(folder.parse(std::string("drive C: c fixed ") + c.option, &config), "")
            << c.option;
        const std::optional<AttrSource>& source = config.drives[2].attributes;
        ASSERT_EQ(source.has_value(), c.named) << c.option;
        // An empty optional must not be dereferenced; for "" and "attributes=auto" the case ends
        // here.
        if (!source) continue;
        EXPECT_EQ(source->kind, c.kind) << c.option;
        EXPECT_EQ(source->mapped, c.mapped) << c.option;
        EXPECT_TRUE(source->named) << c.option;
    }
}

TEST(MachineDescription, FailingCountryQueryIsReported) {
    DescriptionFolder folder;
    // "country fail" is a valid setting, unlike a bad line: the machine starts as usual, and the
    // failure shows when the country is asked for.
    write_file(folder.file, "drive C: c fixed\ncountry fail\n");
    setenv("NOLF_MACHINE", folder.file.c_str(), 1);
    machine_start(NameForm::long_names);
    unsetenv("NOLF_MACHINE");
    EXPECT_FALSE(machine_country().ok);
}

TEST(MachineDescription, RelativeDirectoriesStartAtTheFilesFolder) {
    DescriptionFolder folder;
    build_tree(folder.dir.path, {{"sub/"}});
    // The file sub/m.txt is not written; its name alone decides where ".." and "." start. Both
    // stay in the resulting path as they are, giving "/sub/../c" and "/sub/.", so host_dir is not
    // the shortest spelling of a directory.
    const std::string text = "drive C: ../c fixed\ndrive D: . fixed\n";
    MachineConfig config;
    std::string error;
    ASSERT_TRUE(parse_machine_description(folder.dir.path + "/sub/m.txt", text, &config, &error))
        << error;
    EXPECT_EQ(config.drives[2].host_dir, folder.dir.path + "/sub/../c");
    EXPECT_EQ(config.drives[3].host_dir, folder.dir.path + "/sub/.");

    // A description named by a relative path: its folder is taken from the
    // working directory.
    std::vector<char> cwd(4096);
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    ASSERT_EQ(chdir(folder.dir.path.c_str()), 0);
    // The result is kept in variables and checked only after the working directory is back. A
    // failed ASSERT leaves the test at once, and the tests after it would then run inside the
    // temporary folder.
    const bool loaded = parse_machine_description("sub/m.txt", text, &config, &error);
    const std::string dir = config.drives[2].host_dir;
    ASSERT_EQ(chdir(cwd.data()), 0);
    ASSERT_TRUE(loaded) << error;
    // The path is absolute although the description was named by a relative one, so a later change
    // of working directory cannot move the drive.
    EXPECT_EQ(dir, folder.dir.path + "/sub/../c");
}

TEST(MachineDescription, BadFileStopsTheProgramWithOneMessage) {
    DescriptionFolder folder;
    write_file(folder.file, "drive C: c fixed\ndrive D: share fixd\n");
    setenv("NOLF_MACHINE", folder.file.c_str(), 1);
    // A bad description makes machine_start end the program, so it runs under run_captured, where
    // its output and status can be looked at. "searched" must not appear, and the status is 0 even
    // so: the message is the sole sign of the fault.
    RunResult bad = run_captured([] {
        machine_start(NameForm::long_names);
        std::printf("searched\n");
    });
    EXPECT_EQ(bad.out,
              "%Machine description " + folder.file + ", line 2: unknown drive kind \"fixd\"\n");
    EXPECT_EQ(bad.status, 0);

    const std::string missing = folder.dir.path + "/none.txt";
    setenv("NOLF_MACHINE", missing.c_str(), 1);
    RunResult unreadable = run_captured([] {
        std::printf("pending ");  // buffered output goes out before the message
        machine_start(NameForm::long_names);
        std::printf("searched\n");
    });
    EXPECT_EQ(unreadable.out, "pending %Machine description " + missing +
                                  ": cannot be read (No such file or directory)\n");
    EXPECT_EQ(unreadable.status, 0);

    // A directory can be opened for reading on Linux, and the error comes only with the first
    // read. The message must therefore cover a failed read as well as a failed open.
    setenv("NOLF_MACHINE", folder.dir.path.c_str(), 1);
    RunResult directory = run_captured([] { machine_start(NameForm::long_names); });
    EXPECT_EQ(directory.out,
              "%Machine description " + folder.dir.path + ": cannot be read (Is a directory)\n");
    unsetenv("NOLF_MACHINE");
}

TEST(MachineDescription, TruncatedAndGarbledTextNeverCrashes) {
    DescriptionFolder folder;
    const std::string good =
        "drive C: c fixed label=\"MY DISK\" cwd=\\WORK\n"
        "drive A: a removable label=DISK1 attributes=mode-bits:archive,hidden\n"
        "drive B: alias A:\n"
        "drive E: removable empty\n"
        "current C:\n"
        "country dmy .\n"
        "clock 1993-09-30 14:03:00\n";
    const std::string prefix = "%Machine description " + folder.file + ", line ";
    // A damaged text may still load, and that is accepted. If it does not, there must be one
    // message in the usual form, with a single line feed, even where it quotes a piece of the
    // damaged text.
    auto check = [&](const std::string& text) {
        MachineConfig config;
        const std::string message = folder.parse(text, &config);
        if (message.empty()) return;
        EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    };
    // The cuts run from the empty text to the complete one, hence <= and not <. A cut at 17 leaves
    // "drive C: c fixed ", which loads; a cut at 0 leaves no drive named.
    for (std::size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
    const char noise[] = {'"', '#', ':', '=', '\\', ' ', '\n', 'x', '\0', '\xff'};
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (char c : noise) {
            // Starting from a new copy keeps the damage to one byte at a time, so a failure points
            // to a single place and a single character.
            std::string text = good;
            text[at] = c;
            check(text);
        }
    }
}

TEST(DefaultMachine, DriveCIsTheHostRootAndHoldsTheWorkingDirectory) {
    unsetenv("NOLF_MACHINE");
    machine_start(NameForm::long_names);
    EXPECT_EQ(machine.name_form, NameForm::long_names);
    EXPECT_EQ(machine_current_drive(), 2);
    EXPECT_EQ(machine_drive_kind(2), DriveKind::fixed);
    EXPECT_EQ(machine.drives[2].host_dir, "/");
    EXPECT_EQ(machine_drive_kind(0), DriveKind::absent);
    EXPECT_EQ(machine_drive_kind(1), DriveKind::absent);

    std::vector<char> cwd(4096);
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    std::string expected = cwd.data();
    // Since C: is the host root, the drive's directory is the full host path with its slashes
    // turned: /home/x would become \home\x.
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(machine.drives[2].cwd, expected);

    // Drives of the host's mounts are network drives or removable media.
    for (int drive = 3; drive < 26; ++drive) {
        // Which mounts exist depends on the host running the test, so the loop checks rules and
        // not particular drives. The label limit of 11 characters is the same one that a
        // description has to keep.
        const DriveKind kind = machine_drive_kind(drive);
        if (kind == DriveKind::absent) continue;
        EXPECT_TRUE(kind == DriveKind::remote || kind == DriveKind::removable) << drive;
        EXPECT_LE(std::string(machine_drive_label(drive)).size(), 11u);
    }
    EXPECT_TRUE(machine_country().ok);
}

TEST(DefaultMachine, PseudoFileSystemsOfTheHostAreRefused) {
    unsetenv("NOLF_MACHINE");
    machine_start(NameForm::long_names);
    struct stat st;
    ASSERT_EQ(stat("/proc", &st), 0) << "this host has no /proc";
    const auto& pseudo = machine.pseudo_devices;
    EXPECT_NE(std::find(pseudo.begin(), pseudo.end(), st.st_dev), pseudo.end());
    if (stat("/sys", &st) == 0) {
        EXPECT_NE(std::find(pseudo.begin(), pseudo.end(), st.st_dev), pseudo.end());
    }
    // st is filled anew for each path, and each search uses the device of the latest stat. The
    // root's device must not be listed, or drive C: itself would be refused.
    ASSERT_EQ(stat("/", &st), 0);
    EXPECT_EQ(std::find(pseudo.begin(), pseudo.end(), st.st_dev), pseudo.end());
}

TEST(DefaultMachine, MountTableGivesNetworkDrivesAndPseudoDevices) {
    TempDir dir;
    build_tree(dir.path, {{"share/"}, {"my files/"}, {"share2/"}, {"plain", 1}});
    const std::string& t = dir.path;
    // The lines have the form of Linux's mountinfo: device numbers third, mount point fifth, and
    // the file system type after the lone dash. "shared:5" is an optional field before that dash,
    // so the type cannot be found by counting fields. \040 is a blank in octal. One line is broken
    // and the last lacks its line feed.
    const std::string table =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "broken line\n"
        "40 28 0:50 / " +
        t +
        "/share rw shared:5 - nfs4 server:/export rw\n"
        "41 28 0:51 / " +
        t +
        "/my\\040files rw - cifs //srv/files rw\n"
        "42 28 0:50 / " +
        t +
        "/share2 rw - nfs4 server:/export rw\n"
        "43 28 0:52 / " +
        t +
        "/gone rw - nfs server:/gone rw\n"
        "44 28 0:53 / " +
        t +
        "/plain rw - nfs server:/file rw\n"
        "45 28 0:54 / " +
        t +
        "/share2 rw - tmpfs tmpfs rw\n"
        "46 28 0:55 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
        "47 28 0:21 / /proc2 rw - proc proc rw\n"
        "48 28 0:56 / " +
        t + "/share2 rw - fuse.sshfs me@host:/ rw";
    MachineConfig config;
    // With true, network mounts take letters from D: on, in table order: 0:50 gives D:, 0:51 gives
    // E:, and 0:56 gives F:, as the lines between use up no letter.
    add_host_mounts(table, true, &config);
    EXPECT_EQ(config.drives[3].kind, DriveKind::remote);
    EXPECT_EQ(config.drives[3].host_dir, t + "/share");
    EXPECT_EQ(config.drives[4].kind, DriveKind::remote);
    EXPECT_EQ(config.drives[4].host_dir, t + "/my files");
    // The second mount of device 0:50, a missing and a plain-file mount
    // point and a local tmpfs give no drive; the sshfs mount does.
    EXPECT_EQ(config.drives[5].kind, DriveKind::remote);
    EXPECT_EQ(config.drives[5].host_dir, t + "/share2");
    EXPECT_EQ(config.drives[6].kind, DriveKind::absent);
    // proc is mounted twice with device 0:21 but listed once, followed by cgroup2 with 0:55.
    EXPECT_EQ(config.pseudo_devices, (std::vector<dev_t>{makedev(0, 21), makedev(0, 55)}));

    MachineConfig without_drives;
    // With false no letters are given out, yet the pseudo devices are still gathered.
    add_host_mounts(table, false, &without_drives);
    EXPECT_EQ(without_drives.drives[3].kind, DriveKind::absent);
    EXPECT_EQ(without_drives.pseudo_devices.size(), 2u);

    MachineConfig nothing;
    add_host_mounts("", true, &nothing);
    EXPECT_EQ(nothing.drives[3].kind, DriveKind::absent);
}

struct DateFormatCase {
    const char* locale;
    const char* format;
    int order;
    char separator;
};

TEST(HostCountry, DateFormatGivesOrderAndSeparator) {
    // The first three fields that are day, month or year decide the order, and the separator is
    // what follows the first of them: "%a %d %b %Y" skips the weekday and gives day first with a
    // blank. "%F" and "%D" bring their own separators, and "%%" is a literal percent sign. The C
    // and POSIX locales give month first and '-' whatever their format says; so does a format
    // lacking one of the three fields. A separator outside ASCII becomes '-'.
    const DateFormatCase cases[] = {
        {"C", "%m/%d/%y", 0, '-'},
        {"POSIX", "%m/%d/%y", 0, '-'},
        {"C.UTF-8", "%m/%d/%y", 0, '-'},
        {"C.utf8", "%d.%m.%Y", 0, '-'},
        {"en_US.UTF-8", "%m/%d/%Y", 0, '/'},
        {"de_DE.UTF-8", "%d.%m.%Y", 1, '.'},
        {"en_GB.UTF-8", "%d/%m/%y", 1, '/'},
        {"sv_SE.UTF-8", "%F", 2, '-'},
        {"xx_XX", "%D", 0, '/'},
        {"cs_CZ.UTF-8", "%-d.%-m.%Y", 1, '.'},
        {"hu_HU.UTF-8", "%Y. %m. %d.", 2, '.'},
        {"ja_JP.UTF-8", "%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", 2, '-'},
        {"xx_XX", "%a %d %b %Y", 1, ' '},
        {"xx_XX", "%d%m%Y", 1, '\0'},
        {"xx_XX", "%Ey/%Om/%Od", 2, '/'},
        {"xx_XX", "%A", 0, '-'},
        {"xx_XX", "%d.%m.", 0, '-'},
        {"xx_XX", "", 0, '-'},
        {"xx_XX", "%", 0, '-'},
        {"xx_XX", "%d%", 0, '-'},
        {"xx_XX", "%%%m%%%d%%%y", 0, '%'},
    };
    for (const DateFormatCase& c : cases) {
        const MachineCountry country = country_from_date_format(c.locale, c.format);
        EXPECT_TRUE(country.ok);
        EXPECT_EQ(country.date_order, c.order) << c.locale << " " << c.format;
        EXPECT_EQ(country.separator, c.separator) << c.locale << " " << c.format;
    }
    EXPECT_EQ(country_from_date_format(nullptr, "%d.%m.%Y").date_order, 0);
}

TEST(HostCountry, QueryLeavesTheProgramsLocaleAsItWas) {
    unsetenv("NOLF_MACHINE");
    machine_start(NameForm::long_names);
    // LC_ALL outranks the other locale variables, so the answer does not depend on the settings of
    // the host running the test.
    setenv("LC_ALL", "C", 1);
    const MachineCountry country = machine_country();
    unsetenv("LC_ALL");
    EXPECT_EQ(country.date_order, 0);
    EXPECT_EQ(country.separator, '-');
    // With a null pointer setlocale only reports the locale. A C program starts in "C", so another
    // name here would mean that the query left its own locale set.
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
}

TEST(Console, WithoutTerminalRowsAreUnknownAndKeysEndAtOnce) {
    RunResult r = run_captured([] {
        unsetenv("NOLF_MACHINE");
        machine_start(NameForm::long_names);
        // Each result goes into its own variable first, because C++ does not fix the order in
        // which the arguments of one call are evaluated, and the first read must come before the
        // second.
        const int rows = machine_console_rows();
        const int first = machine_read_key();
        const int second = machine_read_key();
        std::printf("%d %d %d\n", rows, first, second);
    });
    EXPECT_EQ(r.out, "0 -1 -1\n");
}

/// The bits of the terminal's local modes that the key wait changes.
tcflag_t key_modes(int fd) {
    // Cleared first, so that the result is 0 and not stray memory if the settings cannot be read.
    termios mode{};
    tcgetattr(fd, &mode);
    return mode.c_lflag & (ICANON | ECHO | ISIG);
}

TEST(Console, KeyIsReadFromTheTerminalWithoutEchoAndSettingsComeBack) {
    PtyChild child = start_on_pty(43, [] {
        const tcflag_t before = key_modes(0);
        const int rows = machine_console_rows();
        const int key = machine_read_key();
        const bool restored = key_modes(0) == before;
        std::printf("rows=%d key=%d restored=%d\n", rows, key, restored ? 1 : 0);
        return 0;
    });
    // The key may be sent only once the child is waiting. Sent earlier, it would meet a terminal
    // that still echoes, and "q" would turn up in the output checked below.
    ASSERT_TRUE(wait_for_key_wait(child));
    termios mode{};
    // Asking through the master side gives the settings the child has made on its terminal, seen
    // here while it is still waiting.
    ASSERT_EQ(tcgetattr(child.master, &mode), 0);
    EXPECT_TRUE(mode.c_lflag & ISIG) << "Ctrl-C must still end the program";
    EXPECT_FALSE(mode.c_lflag & ICANON);
    ASSERT_EQ(write(child.master, "q", 1), 1);
    EXPECT_TRUE(read_until(child, "restored="));
    const int status = finish(child);
    // 113 is the code of 'q'. The carriage return comes from the terminal, which turns the
    // program's line feed into two characters.
    EXPECT_EQ(child.out, "rows=43 key=113 restored=1\r\n");  // no echoed "q"
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Console, MultiByteKeyLeavesItsFurtherBytesPending) {
    PtyChild child = start_on_pty(25, [] {
        const int first = machine_read_key();
        // Between two reads the terminal settings go back and forth, and that must not discard
        // input already typed. The three bytes arrive together, and "[" and "A" have to survive
        // the first call to come out as 91 and 65.
        const int second = machine_read_key();
        const int third = machine_read_key();
        std::printf("%d %d %d\n", first, second, third);
        return 0;
    });
    ASSERT_TRUE(wait_for_key_wait(child));
    ASSERT_EQ(write(child.master, "\x1b[A", 3), 3);
    EXPECT_TRUE(read_until(child, "\n"));
    finish(child);
    EXPECT_EQ(child.out, "27 91 65\r\n");
}

TEST(Console, CtrlCEndsTheWaitAndRestoresTheTerminal) {
    PtyChild child = start_on_pty(25, [] {
        machine_read_key();
        std::printf("not ended\n");
        return 0;
    });
    ASSERT_TRUE(wait_for_key_wait(child));
    // Byte 3 is what Ctrl-C sends. As signals stay enabled during the wait, the terminal turns it
    // into SIGINT and does not hand it over as a key.
    ASSERT_EQ(write(child.master, "\x03", 1), 1);
    // Keep the master open while the child ends, so its settings can be read.
    int raw = 0;
    ASSERT_EQ(waitpid(child.pid, &raw, 0), child.pid);
    // The child must die of the signal and not merely exit, so that its parent can tell an
    // interrupt from a normal end, and the settings must be restored before that.
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT);
    termios mode{};
    ASSERT_EQ(tcgetattr(child.master, &mode), 0);
    EXPECT_TRUE(mode.c_lflag & ECHO);
    EXPECT_TRUE(mode.c_lflag & ICANON);
    close(child.master);
}

TEST(Console, EndOfTerminalInputIsRememberedAndNeverBlocks) {
    PtyChild child = start_on_pty(25, [] {
        // Closing the master hangs up the terminal, and SIGHUP would by default end the child
        // before its read could return.
        signal(SIGHUP, SIG_IGN);  // the hang-up of the closed terminal stays ignored
        const int first = machine_read_key();
        const int second = machine_read_key();
        // The terminal is gone by now, so the outcome travels in the exit status and not as
        // printed text.
        return first == -1 && second == -1 ? 0 : 1;
    });
    ASSERT_TRUE(wait_for_key_wait(child));
    close(child.master);
    // Marks the descriptor as closed, since its number may soon belong to another file.
    child.master = -1;
    int raw = 0;
    ASSERT_EQ(waitpid(child.pid, &raw, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
}

}  // namespace
