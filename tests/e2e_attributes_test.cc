// DOS attributes and 8.3 names as real file systems keep them, on both
// programs: the records a Samba server writes, a look-up refused by a
// system call filter, and, where this machine can run them, a real Samba
// server and an NTFS disk through ntfs-3g.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/support/service.h"

namespace {

const std::string mode_and_path = "/B/%A %S";

/// The file at path, whole; empty when it cannot be read.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        const bool dos = program == &nolf;
        auto shown = [dos](const char* name) {
            std::string text = name;
            for (char& c : text) {
                if (dos && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return text;
        };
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
    TestMachine machine(
        {{"S/hidden", 3, "", "samba=22"}, {"S/plain", 4, "", ""}, {"S/hdir/", 0, "", "samba=12"}});
    for (const Program* program : both_programs) {
        const std::string hidden = program == &nolf ? "HIDDEN" : "hidden";
        const std::string plain = program == &nolf ? "PLAIN" : "plain";
        const std::string hdir = program == &nolf ? "HDIR" : "hdir";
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
                std::string name = names[i];
                if (program == &nolf) {
                    for (char& ch : name) ch = static_cast<char>(ch - 'a' + 'A');
                }
                expected += (i == 0 ? "" : "\n") + c.modes[i] + " " + name;
            }
            EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/B/%A %F"}).out, expected)
                << program->name << " " << c.option;
        }
    }
}

// A filter (as containers install) that refuses the look-up relative to the
// directory costs no attribute: the look-up goes by path. One that answers
// "too small" for ever ends with the default attributes, never a hang.
TEST(Attributes, ARefusedLookUpIsNoSilentLoss) {
    TestMachine machine(
        {{"S/hidden", 0, "", "samba=22"}, {"S/plain"}, {"S/sub/system", 0, "", "samba=24"}});
    const std::string launcher = REFUSE_CALLS_BIN;
    for (const Program* program : both_programs) {
        const std::string free_run = machine.run(*program, {"C:\\S\\", mode_and_path}).out;
        ASSERT_NE(free_run.find("A   H "), std::string::npos) << free_run;
        for (const char* workers : {"NOLF_WORKERS=1", "NOLF_WORKERS=8"}) {
            RunResult refused = run_program(
                launcher, {"EPERM", "getxattrat", "--", program->bin, "C:\\S\\", mode_and_path},
                machine.env({workers}));
            if (refused.status == 125) GTEST_SKIP() << "no seccomp filter here: " << refused.out;
            EXPECT_SAME_TEXT(refused.out, free_run) << program->name << " " << workers;
            RunResult never_fits = run_program(
                launcher,
                {"ERANGE", "getxattrat", "lgetxattr", "--", program->bin, "C:\\S\\", mode_and_path},
                machine.env({workers}));
            std::string defaults = free_run;
            for (const char* from : {"A   H ", "A  S  "}) {
                defaults.replace(defaults.find(from), std::strlen(from), "A     ");
            }
            EXPECT_SAME_TEXT(never_fits.out, defaults) << program->name << " " << workers;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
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

// A Samba server on 127.0.0.1, its attributes set by its own client: both
// programs show every one of them.
TEST(RealSoftware, SambaShareShowsWhatItsClientSet) {
    const std::string smbd = find_program("smbd");
    const std::string smbclient = find_program("smbclient");
    if (smbd.empty() || smbclient.empty()) GTEST_SKIP() << "samba or smbclient is not installed";
    const int port = free_port();
    ASSERT_GT(port, 0);
    TempDir tmp;
    const std::string root = tmp.path;
    for (const char* dir : {"share", "private", "lock", "state", "cache", "pid"}) {
        ASSERT_EQ(mkdir((root + "/" + dir).c_str(), 0755), 0) << dir;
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
           << "[share]\npath = " << root << "/share\nguest ok = yes\nread only = no\n"
           << "force user = root\nstore dos attributes = yes\n";
    write_file(root + "/smb.conf", config.str());
    write_file(root + "/f", "data\n");
    Service server({smbd, "-F", "--no-process-group", "-s", root + "/smb.conf"}, root + "/smbd.out",
                   120);
    if (!answers(port, 20)) {
        GTEST_SKIP() << "smbd did not answer on 127.0.0.1:" << port << ": "
                     << file_text(root + "/smbd.out") << file_text(root + "/smbd.log");
    }
    const std::string commands =
        "lcd " + root +
        "; put f PLAIN.TXT; put f hidden.txt; setmode hidden.txt +h; put f system.txt;"
        " setmode system.txt +s; put f ronly.txt; setmode ronly.txt +r; put f noarch.txt;"
        " setmode noarch.txt -a; put f all.txt; setmode all.txt +rhs; mkdir Folder;"
        " setmode Folder +h; mkdir Open";
    ASSERT_EQ(run_tool({smbclient, "//127.0.0.1/share", "-p", std::to_string(port), "-N", "-m",
                        "SMB3", "-c", commands},
                       root + "/smbclient.log", 60),
              0)
        << file_text(root + "/smbclient.log");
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

/// Sets an attribute of the file at path; false when the file system refuses.
bool set_attribute(const std::string& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// An NTFS disk through ntfs-3g (FUSE): its attribute words, NORMAL among
// them, and in nolf the 8.3 names the NTFS records keep, which no generated
// name takes.
TEST(RealSoftware, NtfsDiskShowsItsAttributesAndShortNames) {
    const std::string mkntfs = find_program("mkntfs");
    const std::string ntfs3g = find_program("ntfs-3g");
    const std::string fusermount = find_program("fusermount");
    if (mkntfs.empty() || ntfs3g.empty()) GTEST_SKIP() << "ntfs-3g is not installed";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
    TempDir tmp;
    const std::string image = tmp.path + "/disk.img";
    const std::string mount = tmp.path + "/c";
    ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
    {
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 32 << 20), 0);
        close(fd);
    }
    ASSERT_EQ(run_tool({mkntfs, "-F", "-Q", image}, tmp.path + "/mkntfs.log", 60), 0)
        << file_text(tmp.path + "/mkntfs.log");
    bool mounted = false;
    {
        Service driver({ntfs3g, image, mount, "-o", "no_detach"}, tmp.path + "/ntfs-3g.log", 120);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!mounted && driver.running() && std::chrono::steady_clock::now() < deadline) {
            struct statfs fs;
            mounted = statfs(mount.c_str(), &fs) == 0 && fs.f_type == 0x65735546;
            if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!mounted) {
            GTEST_SKIP() << "ntfs-3g could not mount the image: "
                         << file_text(tmp.path + "/ntfs-3g.log");
        }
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
        ASSERT_TRUE(set_attribute(mount + "/Quarterly summary.txt", "system.ntfs_dos_name",
                                  "QUARTE~1.TXT"));
        write_file(tmp.path + "/machine.txt", "drive C: c fixed\n" + std::string(default_settings));
        const std::vector<std::string> env = {"NOLF_MACHINE=" + tmp.path + "/machine.txt"};
        for (const Program* program : both_programs) {
            const bool dos = program == &nolf;
            RunResult r = run_program(program->bin, {"C:\\", mode_and_path}, env);
            EXPECT_SAME_TEXT(r.out,
                             dos ? "A      C:\\QUARTE~2.TXT\nA      C:\\QUARTE~1.TXT\n"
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
        if (!fusermount.empty()) run_tool({fusermount, "-u", mount}, tmp.path + "/umount.log", 30);
    }
}

}  // namespace
