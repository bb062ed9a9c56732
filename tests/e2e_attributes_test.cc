// DOS attributes and 8.3 names as real file systems keep them, on both
// programs: the records a Samba server writes, a look-up refused by a
// system call filter, and, where this machine can run them, a real Samba
// server and an NTFS disk through ntfs-3g.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/support/service.h"

namespace {

// %A prints six columns, A, D, a blank, S, H and R, each blank when not set; the space before %S
// follows them. A hidden directory thus starts with " D  H " and then that space.
const std::string mode_and_path = "/B/%A %S";

// The records a server leaves, and the oldest text form: the Mode column and
// the attribute predicates show what they hold; a file its owner may not
// write is read-only whatever its record says.
TEST(Attributes, FromTheRecordsAServerWrites) {
    TestMachine machine({{"S/hidden", 0, "", "samba=22"},
                         {"S/noarc", 0, "", "samba=00"},
                         {"S/system", 0, "", "samba=24"},
                         {"S/all", 0, "", "samba=27"},
                         {"S/locked", 0, "", "ro samba=20"},
                         {"S/oldtext", 0, "", "dosattrib=0x06"},
                         {"S/cut", 0, "", "dosattrib=\x01"},
                         {"S/hdir/", 0, "", "samba=12"}});
    for (const Program* program : both_programs) {
        const auto shown = [program](const char* name) { return shown_by(*program, name); };
        RunResult r = machine.run(*program, {"C:\\S\\", mode_and_path});
        EXPECT_SAME_TEXT(
            r.out, "A  SHR C:\\S\\" + shown("all") + "\nA      C:\\S\\" + shown("cut") +
                       "\nA   H  C:\\S\\" + shown("hidden") + "\nA    R C:\\S\\" + shown("locked") +
                       "\n       C:\\S\\" + shown("noarc") + "\n   SH  C:\\S\\" + shown("oldtext") +
                       "\nA  S   C:\\S\\" + shown("system") + "\n D  H  C:\\S\\" + shown("hdir"))
            << program->name;
        EXPECT_EQ(r.status, 8) << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "-MI:H", "/B/%S"}).out,
                         "C:\\S\\" + shown("all") + "\nC:\\S\\" + shown("hidden") + "\nC:\\S\\" +
                             shown("oldtext") + "\nC:\\S\\" + shown("hdir"))
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "-MX:A", "/B/%S"}).out,
                         "C:\\S\\" + shown("noarc") + "\nC:\\S\\" + shown("oldtext") + "\nC:\\S\\" +
                             shown("hdir"))
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "-ME:SH", "/B/%S"}).out,
                         "C:\\S\\" + shown("all") + "\nC:\\S\\" + shown("oldtext"))
            << program->name;
    }
}

// The Q and V lines show no attributes, so the look-ups are left out; a
// predicate on them still selects by the records.
TEST(Attributes, ListingsWithoutTheModeStillSelectByThem) {
    // The sizes 3 and 4 differ so that the byte totals below tell which files were counted.
    TestMachine machine(
        {{"S/hidden", 3, "", "samba=22"}, {"S/plain", 4, "", ""}, {"S/hdir/", 0, "", "samba=12"}});
    for (const Program* program : both_programs) {
        const std::string hidden = program == &nolf ? "HIDDEN" : "hidden";
        const std::string plain = program == &nolf ? "PLAIN" : "plain";
        const std::string hdir = program == &nolf ? "HDIR" : "hdir";
        // The directory counts among the matched files but adds no bytes: 3 + 4 gives 7 bytes in 3
        // matches.
        RunResult r = machine.run(*program, {"C:\\S\\", "/Q"});
        EXPECT_SAME_TEXT(r.out, "C:\\S\\" + hidden + "\nC:\\S\\" + plain + "\nC:\\S\\" + hdir +
                                    "  <DIR>\n       7 bytes in    3 matched files.")
            << program->name;
        r = machine.run(*program, {"C:\\S\\", "/Q", "-MI:H"});
        EXPECT_SAME_TEXT(r.out, "C:\\S\\" + hidden + "\nC:\\S\\" + hdir +
                                    "  <DIR>\n       3 bytes in    2 matched files.")
            << program->name;
        EXPECT_EQ(r.status, 2) << program->name;
        r = machine.run(*program, {"C:\\S\\", "/Q", "-MX:H"});
        EXPECT_SAME_TEXT(r.out, "C:\\S\\" + plain + "\n       4 bytes in    1 matched files.")
            << program->name;
        // With the mode column back, the same tree shows the attributes, which proves that the /Q
        // listings left them out and did not lose them.
        r = machine.run(*program, {"C:\\S\\", "/B/%A %S"});
        EXPECT_SAME_TEXT(r.out, "A   H  C:\\S\\" + hidden + "\nA      C:\\S\\" + plain +
                                    "\n D  H  C:\\S\\" + hdir)
            << program->name;
    }
}

// A drive names where its attributes come from: the choice by file system
// type (a record here), the record alone, nothing beyond the host's own
// metadata, or the execute bits as Samba maps them, each map on or off; a
// directory's execute bits carry nothing, and a file its owner may not
// write is read-only whatever the source.
TEST(Attributes, EachSourceADriveNames) {
    const std::vector<FixtureEntry> tree = {
        {"S/record", 0, "", "mode=0644 samba=22"}, {"S/execute", 0, "", "mode=0751"},
        {"S/owner", 0, "", "mode=0744"},           {"S/other", 0, "", "mode=0645"},
        {"S/locked", 0, "", "mode=0555"},          {"S/dir/", 0, "", "mode=0777"}};
    struct Case {
        const char* option;
        // The Mode column of execute, locked, other, owner, record and dir.
        std::vector<std::string> modes;
    } cases[] = {
        {"", {"A     ", "A    R", "A     ", "A     ", "A   H ", " D    "}},
        {"attributes=auto", {"A     ", "A    R", "A     ", "A     ", "A   H ", " D    "}},
        {"attributes=dosattrib", {"A     ", "A    R", "A     ", "A     ", "A   H ", " D    "}},
        {"attributes=none", {"A     ", "A    R", "A     ", "A     ", "A     ", " D    "}},
        {"attributes=mode-bits:archive,hidden,system",
         {"A  SH ", "A  SHR", "    H ", "A     ", "      ", " D    "}},
        {"attributes=mode-bits:hidden",
         {"    H ", "    HR", "    H ", "      ", "      ", " D    "}},
        {"attributes=mode-bits:none", {"      ", "     R", "      ", "      ", "      ", " D    "}},
    };
    const char* const names[] = {"execute", "locked", "other", "owner", "record", "dir"};
    for (const Case& c : cases) {
        TestMachine machine(tree, default_settings,
                            std::string("drive C: c fixed ") + c.option + "\n");
        for (const Program* program : both_programs) {
            std::string expected;
            for (std::size_t i = 0; i < c.modes.size(); ++i) {
                expected += (i == 0 ? "" : "\n") + c.modes[i] + " " + shown_by(*program, names[i]);
            }
            EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/B/%A %F"}).out, expected)
                << program->name << " " << c.option;
        }
    }
    // Two drives of one folder keep their own sources within one run.
    TestMachine machine(tree, default_settings,
                        "drive C: c fixed\ndrive D: c fixed attributes=mode-bits:archive,hidden\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"CDC:\\S\\EXECUTE", "/B/%A"}).out,
                         "A     \nA   H \nA     ")
            << program->name;
    }
}

// A filter (as containers install) that refuses the look-up relative to the
// directory costs no attribute: the look-up reaches the entry through the
// directory another way. One that answers "too small" for ever ends with the
// default attributes, never a hang.
TEST(Attributes, ARefusedLookUpIsNoSilentLoss) {
    // "system" lies one level down, so the look-ups of a subdirectory's entries pass through the
    // filter as well.
    TestMachine machine(
        {{"S/hidden", 0, "", "samba=22"}, {"S/plain"}, {"S/sub/system", 0, "", "samba=24"}});
    const std::string launcher = REFUSE_CALLS_BIN;
    for (const Program* program : both_programs) {
        // The run without a filter is the standard for the filtered ones. It must show a hidden
        // file first, or two listings that both lost the attributes would agree.
        const std::string free_run = machine.run(*program, {"C:\\S\\", mode_and_path}).out;
        ASSERT_NE(free_run.find("A   H "), std::string::npos) << free_run;
        for (const char* workers : {"NOLF_WORKERS=1", "NOLF_WORKERS=8"}) {
            // The launcher takes the error to answer, the calls to refuse, and after "--" the
            // program to run. Only getxattrat is refused here, so the look-up by path still works
            // and the listing must equal the free run, with one worker as with eight.
            RunResult refused = run_program(
                launcher, {"EPERM", "getxattrat", "--", program->bin, "C:\\S\\", mode_and_path},
                machine.env({workers}));
            // Status 125 is taken as the launcher's word that it could not set up the filter, so
            // the test is skipped and the programs are not blamed.
            if (refused.status == 125) GTEST_SKIP() << "no seccomp filter here: " << refused.out;
            EXPECT_SAME_TEXT(refused.out, free_run) << program->name << " " << workers;
            // Here lgetxattr answers ERANGE too, which closes the way by path, and no attribute
            // can be read at all.
            RunResult never_fits = run_program(
                launcher,
                {"ERANGE", "getxattrat", "lgetxattr", "--", program->bin, "C:\\S\\", mode_and_path},
                machine.env({workers}));
            // The expected text is the free run with the recorded attributes put back to the
            // default. Each pattern and its replacement are six characters wide, so the paths stay
            // in their column; one replacement for each is enough, as one file is hidden and one
            // is a system file.
            std::string defaults = free_run;
            for (const char* from : {"A   H ", "A  S  "}) {
                defaults.replace(defaults.find(from), std::strlen(from), "A     ");
            }
            EXPECT_SAME_TEXT(never_fits.out, defaults) << program->name << " " << workers;
            // Four entries, the two files, "sub" and "system" in it, are still counted: a failed
            // look-up costs an entry its attributes, not its place in the listing.
            EXPECT_EQ(never_fits.status, 4) << program->name;
        }
    }
}

/// A TCP port on 127.0.0.1 that nobody listens on just now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then reads the choice back. The conditions run in this order, so a socket that was not
    // created is neither bound nor closed.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

/// Whether something accepts connections on 127.0.0.1:port within seconds.
bool answers(int port, int seconds) {
    // The steady clock keeps the limit right when the system's time is set during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt takes a new socket, because one whose connect failed cannot be relied on
        // for another try.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/// A Samba server on 127.0.0.1 with one guest share, its own folders below
/// a temporary folder; stopped by its PID at the end of its scope.
struct SambaServer {
    /// Starts smbd for a share of path with the share's own settings: "" once
    /// it answers, else why this machine cannot run it. A step that should
    /// not fail is a failure of the test too.
    std::string start(const std::string& path, const std::string& settings) {
        const std::string smbd = find_program("smbd");
        smbclient = find_program("smbclient");
        if (smbd.empty() || smbclient.empty()) return "samba or smbclient is not installed";
        port = free_port();
        if (port <= 0) return "no free port on 127.0.0.1";
        for (const char* dir : {"private", "lock", "state", "cache", "pid"}) {
            EXPECT_EQ(mkdir((root + "/" + dir).c_str(), 0755), 0) << dir;
        }
        std::ostringstream config;
        config << "[global]\n"
               << "interfaces = 127.0.0.1\nbind interfaces only = yes\n"
               << "smb ports = " << port << "\ndisable netbios = yes\n"
               << "private dir = " << root << "/private\nlock directory = " << root << "/lock\n"
               << "state directory = " << root << "/state\ncache directory = " << root << "/cache\n"
               << "pid directory = " << root << "/pid\nncalrpc dir = " << root << "/private/rpc\n"
               << "log file = " << root << "/smbd.log\nserver role = standalone server\n"
               << "map to guest = Bad User\nload printers = no\nprinting = bsd\n"
               << "printcap name = /dev/null\ndisable spoolss = yes\n"
               << "[share]\npath = " << path << "\nguest ok = yes\nread only = no\n"
               << "force user = root\n"
               << settings;
        write_file(root + "/smb.conf", config.str());
        write_file(root + "/f", "data\n");
        server = std::make_unique<Service>(
            std::vector<std::string>{smbd, "-F", "--no-process-group", "-s", root + "/smb.conf"},
            root + "/smbd.out", 120);
        if (answers(port, 20)) return "";
        return "smbd did not answer on 127.0.0.1:" + std::to_string(port) + ": " +
               file_text(root + "/smbd.out") + file_text(root + "/smbd.log");
    }

    /// Runs smbclient's commands on the share, from the folder that holds the
    /// file f: their output, and a failure of the test when they fail.
    std::string client(const std::string& commands) {
        const std::string log = root + "/smbclient.log";
        EXPECT_EQ(run_tool({smbclient, "//127.0.0.1/share", "-p", std::to_string(port), "-N", "-m",
                            "SMB3", "-c", "lcd " + root + "; " + commands},
                           log, 60),
                  0)
            << file_text(log);
        return file_text(log);
    }

    TempDir tmp;
    const std::string root = tmp.path;
    std::string smbclient;
    int port = -1;
    std::unique_ptr<Service> server;
};

// A Samba server on 127.0.0.1, its attributes set by its own client: both
// programs show every one of them.
TEST(RealSoftware, SambaShareShowsWhatItsClientSet) {
    SambaServer samba;
    const std::string share = samba.root + "/share";
    ASSERT_EQ(mkdir(share.c_str(), 0755), 0);
    const std::string skip = samba.start(share, "store dos attributes = yes\n");
    if (!skip.empty()) GTEST_SKIP() << skip;
    samba.client(
        "put f PLAIN.TXT; put f hidden.txt; setmode hidden.txt +h; put f system.txt;"
        " setmode system.txt +s; put f ronly.txt; setmode ronly.txt +r; put f noarch.txt;"
        " setmode noarch.txt -a; put f all.txt; setmode all.txt +rhs; mkdir Folder;"
        " setmode Folder +h; mkdir Open");
    const std::string root = samba.root;
    write_file(root + "/machine.txt", "drive C: share fixed\n" + std::string(default_settings));
    const std::vector<std::string> env = {"NOLF_MACHINE=" + root + "/machine.txt"};
    for (const Program* program : both_programs) {
        const bool dos = program == &nolf;
        RunResult r = run_program(program->bin, {"C:\\", mode_and_path}, env);
        EXPECT_SAME_TEXT(r.out,
                         dos ? "A      C:\\PLAIN.TXT\nA  SHR C:\\ALL.TXT\nA   H  C:\\HIDDEN.TXT\n"
                               "       C:\\NOARCH.TXT\nA    R C:\\RONLY.TXT\n"
                               "A  S   C:\\SYSTEM.TXT\n D  H  C:\\FOLDER\n D     C:\\OPEN"
                             : "A      C:\\PLAIN.TXT\nA  SHR C:\\all.txt\nA   H  C:\\hidden.txt\n"
                               "       C:\\noarch.txt\nA    R C:\\ronly.txt\n"
                               "A  S   C:\\system.txt\n D  H  C:\\Folder\n D     C:\\Open")
            << program->name;
        EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", "-MI:HS", "/B/%F"}, env).out,
                         dos ? "ALL.TXT\nHIDDEN.TXT\nSYSTEM.TXT\nFOLDER"
                             : "all.txt\nhidden.txt\nsystem.txt\nFolder")
            << program->name;
        EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", "-MX:AD", "/B/%F"}, env).out,
                         dos ? "NOARCH.TXT" : "noarch.txt")
            << program->name;
    }
}

/// The Mode column of the attribute bits a server reports.
std::string mode_column(unsigned bits) {
    std::string mode = "ADVSHR";
    const unsigned order[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    for (int i = 0; i < 6; ++i) {
        if ((bits & order[i]) == 0) mode[static_cast<std::size_t>(i)] = ' ';
    }
    return mode;
}

/// One entry of a share's root as its server reports it.
struct Reported {
    std::string name;  // a valid 8.3 name, which nolf shows upper-cased
    std::string mode;  // the Mode column
};

/// The attributes the server reports for each of the names (files first,
/// then directories, each in byte order, as the programs walk them), as
/// allinfo gives them.
std::vector<Reported> reported_by(SambaServer& samba, const std::vector<std::string>& names) {
    std::string commands;
    for (const std::string& name : names) commands += "allinfo " + name + "; ";
    std::istringstream out(samba.client(commands));
    std::vector<Reported> entries;
    for (std::string line; std::getline(out, line);) {
        // "attributes: HA (22)"
        const std::size_t open = line.rfind('(');
        if (line.rfind("attributes:", 0) != 0 || open == std::string::npos) continue;
        if (entries.size() == names.size()) break;
        const unsigned bits = static_cast<unsigned>(std::stoul(line.substr(open + 1), nullptr, 16));
        entries.push_back({names[entries.size()], mode_column(bits)});
    }
    EXPECT_EQ(entries.size(), names.size()) << "allinfo gave too few attributes";
    return entries;
}

/// Both programs show every entry of drive C: (the share's root) with the
/// Mode column the server reports, and each attribute predicate selects
/// exactly the entries whose reported attributes it asks for.
void expect_what_the_server_reports(const std::vector<Reported>& entries,
                                    const std::vector<std::string>& env) {
    // A predicate, and for each entry whether the server's attributes pass it.
    struct Predicate {
        const char* arg;
        const char* letters;
        char relop;  // 'I' any of the letters, 'X' none, 'E' all
    } predicates[] = {{"-MI:H", "H", 'I'}, {"-MI:S", "S", 'I'},     {"-MI:R", "R", 'I'},
                      {"-MX:A", "A", 'X'}, {"-ME:SHR", "SHR", 'E'}, {"-MI:D", "D", 'I'}};
    for (const Program* program : both_programs) {
        const auto shown = [program](const std::string& name) { return shown_by(*program, name); };
        std::string listing;
        for (const Reported& e : entries) {
            listing += (listing.empty() ? "" : "\n") + e.mode + " " + shown(e.name);
        }
        EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", "/B/%A %F"}, env).out, listing)
            << program->name;
        for (const Predicate& p : predicates) {
            std::string selected;
            for (const Reported& e : entries) {
                std::size_t held = 0;
                for (const char* c = p.letters; *c != 0; ++c) {
                    if (e.mode.find(*c) != std::string::npos) ++held;
                }
                const std::size_t n = std::strlen(p.letters);
                const bool passes = p.relop == 'I'   ? held > 0
                                    : p.relop == 'X' ? held == 0
                                                     : held == n;
                if (passes) selected += (selected.empty() ? "" : "\n") + shown(e.name);
            }
            EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", p.arg, "/B/%F"}, env).out, selected)
                << program->name << " " << p.arg;
        }
    }
}

// A Samba server that keeps no record (store dos attributes = no) and maps
// archive, hidden and system to the execute bits: on a drive described with
// that mapping, both programs show and select what the server reports.
TEST(RealSoftware, SambaShareWithModeBitsShowsWhatItsClientSet) {
    SambaServer samba;
    const std::string share = samba.root + "/share";
    ASSERT_EQ(mkdir(share.c_str(), 0755), 0);
    // The masks leave the execute bits to the mapping; read-only is the
    // owner's missing write bit, as the programs take it.
    const std::string skip = samba.start(
        share,
        "store dos attributes = no\nmap archive = yes\nmap hidden = yes\nmap system = yes\n"
        "map readonly = yes\ncreate mask = 0777\ndirectory mask = 0777\n");
    if (!skip.empty()) GTEST_SKIP() << skip;
    samba.client(
        "put f PLAIN.TXT; put f all.txt; setmode all.txt +rhs; put f hidden.txt;"
        " setmode hidden.txt +h; put f hs.txt; setmode hs.txt +hs; setmode hs.txt -a;"
        " put f noarch.txt; setmode noarch.txt -a; put f ronly.txt; setmode ronly.txt +r;"
        " put f rs.txt; setmode rs.txt +rs; setmode rs.txt -a; put f system.txt;"
        " setmode system.txt +s; mkdir Folder; setmode Folder +h; mkdir Open");
    const std::vector<Reported> entries =
        reported_by(samba, {"PLAIN.TXT", "all.txt", "hidden.txt", "hs.txt", "noarch.txt",
                            "ronly.txt", "rs.txt", "system.txt", "Folder", "Open"});
    // What the client set is what the server reports.
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[1].mode, "A  SHR");
    EXPECT_EQ(entries[3].mode, "   SH ");
    EXPECT_EQ(entries[6].mode, "   S R");
    write_file(samba.root + "/machine.txt",
               "drive C: share remote attributes=mode-bits:archive,hidden,system\n" +
                   std::string(default_settings));
    expect_what_the_server_reports(entries, {"NOLF_MACHINE=" + samba.root + "/machine.txt"});
}

/// Sets an attribute of the file at path; false when the file system refuses.
bool set_attribute(const std::string& path, const char* name, const std::string& value) {
    // The size is passed along because a value may hold NUL bytes. Flags of 0 create the attribute
    // or replace one that is there.
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

/// A fresh NTFS image mounted through ntfs-3g (FUSE) at the folder c of a
/// temporary folder; unmounted and stopped by its PID at the end of its scope.
struct NtfsDisk {
    /// Makes and mounts the image: "" once mounted, else why this machine
    /// cannot. A step that should not fail is a failure of the test too.
    std::string mount_image() {
        const std::string mkntfs = find_program("mkntfs");
        const std::string ntfs3g = find_program("ntfs-3g");
        if (mkntfs.empty() || ntfs3g.empty()) return "ntfs-3g is not installed";
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse here";
        const std::string image = tmp.path + "/disk.img";
        EXPECT_EQ(mkdir(mount.c_str(), 0755), 0);
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, 32 << 20), 0);
        if (fd >= 0) close(fd);
        EXPECT_EQ(run_tool({mkntfs, "-F", "-Q", image}, tmp.path + "/mkntfs.log", 60), 0)
            << file_text(tmp.path + "/mkntfs.log");
        driver = std::make_unique<Service>(
            std::vector<std::string>{ntfs3g, image, mount, "-o", "no_detach"},
            tmp.path + "/ntfs-3g.log", 120);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (driver->running() && std::chrono::steady_clock::now() < deadline) {
            struct statfs fs;
            if (statfs(mount.c_str(), &fs) == 0 && fs.f_type == 0x65735546) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "ntfs-3g could not mount the image: " + file_text(tmp.path + "/ntfs-3g.log");
    }

    ~NtfsDisk() {
        const std::string fusermount = find_program("fusermount");
        if (driver != nullptr && !fusermount.empty()) {
            run_tool({fusermount, "-u", mount}, tmp.path + "/umount.log", 30);
        }
    }

    TempDir tmp;
    const std::string mount = tmp.path + "/c";
    std::unique_ptr<Service> driver;
};

// An NTFS disk through ntfs-3g (FUSE): its attribute words, NORMAL among
// them, and in nolf the 8.3 names the NTFS records keep, which no generated
// name takes.
TEST(RealSoftware, NtfsDiskShowsItsAttributesAndShortNames) {
    NtfsDisk disk;
    const std::string skip = disk.mount_image();
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string& mount = disk.mount;
    build_tree(mount, {{"Quarterly report.txt"},
                       {"Quarterly summary.txt"},
                       {"hidden.txt"},
                       {"normal.txt"},
                       {"plain.txt"},
                       {"Docs/"}});
    const auto word = [](std::uint32_t bits) {
        return std::string{static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                           static_cast<char>(bits >> 8), static_cast<char>(bits)};
    };
    ASSERT_TRUE(set_attribute(mount + "/hidden.txt", "system.ntfs_attrib_be", word(0x22)));
    ASSERT_TRUE(set_attribute(mount + "/normal.txt", "system.ntfs_attrib_be", word(0x80)));
    ASSERT_TRUE(set_attribute(mount + "/Docs", "system.ntfs_attrib_be", word(0x16)));
    // A kept name whose generated form would be the other file's.
    ASSERT_TRUE(
        set_attribute(mount + "/Quarterly summary.txt", "system.ntfs_dos_name", "QUARTE~1.TXT"));
    write_file(disk.tmp.path + "/machine.txt",
               "drive C: c fixed\n" + std::string(default_settings));
    const std::vector<std::string> env = {"NOLF_MACHINE=" + disk.tmp.path + "/machine.txt"};
    for (const Program* program : both_programs) {
        const bool dos = program == &nolf;
        RunResult r = run_program(program->bin, {"C:\\", mode_and_path}, env);
        EXPECT_SAME_TEXT(r.out, dos ? "A      C:\\QUARTE~2.TXT\nA      C:\\QUARTE~1.TXT\n"
                                      "A   H  C:\\HIDDEN.TXT\n       C:\\NORMAL.TXT\n"
                                      "A      C:\\PLAIN.TXT\n D SH  C:\\DOCS"
                                    : "A      C:\\Quarterly report.txt\n"
                                      "A      C:\\Quarterly summary.txt\nA   H  C:\\hidden.txt\n"
                                      "       C:\\normal.txt\nA      C:\\plain.txt\n"
                                      " D SH  C:\\Docs")
            << program->name;
        EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", "-MI:H", "/B/%F"}, env).out,
                         dos ? "HIDDEN.TXT\nDOCS" : "hidden.txt\nDocs")
            << program->name;
        EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\", "-MX:A", "/B/%F"}, env).out,
                         dos ? "NORMAL.TXT\nDOCS" : "normal.txt\nDocs")
            << program->name;
    }
    // The disk's root keeps a hidden directory's record, which a drive that
    // holds the disk as its folder c reads by file system type, and one that
    // names its source does not: a named source holds at a mount point too.
    ASSERT_TRUE(set_attribute(mount, "user.DOSATTRIB",
                              std::string("\0\0\x05\0\x05\0\0\0\x11\0\0\0\x12\0\0\0"
                                          "\0\0\0\0\0\0\0\0",
                                          24)));
    for (const char* option : {"", " attributes=none"}) {
        write_file(disk.tmp.path + "/outer.txt",
                   "drive C: " + disk.tmp.path + " fixed" + option + "\n" + default_settings);
        for (const Program* program : both_programs) {
            EXPECT_SAME_TEXT(run_program(program->bin, {"C:\\C", "+0", "/B/%A"},
                                         {"NOLF_MACHINE=" + disk.tmp.path + "/outer.txt"})
                                 .out,
                             *option == 0 ? " D  H " : " D    ")
                << program->name << option;
        }
    }
}

// A Samba share on an NTFS disk keeps its clients' attributes in its own
// record, which ntfs-3g stores as a named stream, not in the NTFS words: on
// a drive described with the record as its source, both programs show and
// select what the server reports.
TEST(RealSoftware, SambaShareOnAnNtfsDiskShowsWhatItsClientSet) {
    NtfsDisk disk;
    std::string skip = disk.mount_image();
    if (!skip.empty()) GTEST_SKIP() << skip;
    SambaServer samba;
    skip = samba.start(disk.mount, "store dos attributes = yes\n");
    if (!skip.empty()) GTEST_SKIP() << skip;
    samba.client(
        "put f PLAIN.TXT; put f all.txt; setmode all.txt +rhs; put f hidden.txt;"
        " setmode hidden.txt +h; put f noarch.txt; setmode noarch.txt -a; put f system.txt;"
        " setmode system.txt +s; mkdir Folder; setmode Folder +h; mkdir Open");
    const std::vector<Reported> entries = reported_by(
        samba,
        {"PLAIN.TXT", "all.txt", "hidden.txt", "noarch.txt", "system.txt", "Folder", "Open"});
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[5].mode, " D  H ");
    write_file(samba.root + "/machine.txt", "drive C: " + disk.mount +
                                                " remote attributes=dosattrib\n" +
                                                std::string(default_settings));
    expect_what_the_server_reports(entries, {"NOLF_MACHINE=" + samba.root + "/machine.txt"});
}

}  // namespace
