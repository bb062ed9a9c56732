// The manual pages, the installation and the Debian package: the pages
// render without warnings and document whatever the programs accept, and the
// installed and packaged programs behave as the built ones.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/base/ascii.h"
#include "tests/e2e_support.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

/// The tool's path as the shell would find it on PATH; empty when absent.
std::string find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && is_executable(dir + "/" + name)) return dir + "/" + name;
    }
    return "";
}

/// The environment for the build tools: the test's own PATH.
std::vector<std::string> tool_env() {
    const char* path = std::getenv("PATH");
    return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

std::string page_path(const Program& program) {
    return std::string(NOLF_MAN_DIR) + "/" + program.name + ".1";
}

/// The plain text of a roff line: font escapes dropped, \- and \e written
/// out, and for the font macros (.B, .BI, .IR, ...) their arguments joined.
std::string plain(std::string line) {
    if (line.size() > 1 && line[0] == '.') {
        std::size_t blank = line.find(' ');
        std::string macro = line.substr(1, blank == std::string::npos ? line.size() : blank - 1);
        static const std::set<std::string> fonts = {"B", "I", "BI", "BR", "IB", "IR", "RB", "RI"};
        if (!fonts.contains(macro)) return "";
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
        std::string joined;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c != ' ' || quoted || macro.size() == 1) {
                joined += c;
            }
        }
        line = joined;
    }
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            text += line[i];
            continue;
        }
        char next = line[++i];
        if (next == 'f') {
            ++i;  // \fB, \fI, \fR, \fP
        } else if (next == '-' || next == 'e') {
            text += next == '-' ? '-' : '\\';
        } else if (next == '&') {
            // zero-width
        } else {
            text += '\\';
            text += next;
        }
    }
    return text;
}

/// The tags of the tagged paragraphs (.TP) in the section that starts with
/// ".SH name", as plain text.
std::vector<std::string> section_tags(const std::string& page, const std::string& name) {
    std::vector<std::string> tags;
    std::stringstream lines(page);
    bool inside = false;
    bool tag_next = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH")) {
            std::string title = plain(line.substr(3));
            while (!title.empty() && (title[0] == ' ' || title[0] == '"')) title.erase(0, 1);
            while (!title.empty() && title.back() == '"') title.pop_back();
            inside = title == name;
            continue;
        }
        if (!inside) continue;
        if (tag_next) {
            tags.push_back(plain(line));
            tag_next = false;
        } else if (line.starts_with(".TP")) {
            tag_next = true;
        }
    }
    return tags;
}

/// The names a tag gives, separated by ", " (the tag "/?, --help" names /?
/// and --help), each up to its first blank.
std::vector<std::string> tag_names(const std::string& tag) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < tag.size();) {
        std::size_t comma = tag.find(", ", at);
        std::string name = tag.substr(at, comma == std::string::npos ? comma : comma - at);
        names.push_back(name.substr(0, name.find(' ')));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    return names;
}

bool output_starts(const RunResult& r, const std::string& message) {
    return r.out.starts_with(message);
}

using Keys = std::set<std::string>;

TEST(Manual, RendersWithoutWarnings) {
    std::string groff = find_tool("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed";
    for (const Program* program : both_programs) {
        for (const char* device : {"-Tutf8", "-Tascii", "-Tps"}) {
            RunResult r =
                run_program(groff, {"-man", "-ww", "-z", device, page_path(*program)}, tool_env());
            EXPECT_SAME_TEXT(r.out, "") << program->name << " " << device;
            EXPECT_EQ(r.status, 0) << program->name << " " << device;
        }
    }
}

// The options in OPTIONS are exactly those the parser takes: any character
// after '/' that does not give "%Invalid option" (a digit is the first-n
// option, documented as /n), and --help and --version once they do not give
// "%Invalid". So the page can neither miss an option nor describe one that is
// not there.
TEST(Manual, DocumentsEveryOptionTheProgramAccepts) {
    TestMachine machine({{"S/"}});
    for (const Program* program : both_programs) {
        Keys accepted;
        for (int c = 0x21; c < 0x7f; ++c) {
            std::string arg = std::string("/") + static_cast<char>(c);
            if (output_starts(machine.run(*program, {arg, "C:\\NOSUCH\\"}), "%Invalid option")) {
                continue;
            }
            accepted.insert(std::isdigit(c) ? "/n" : "/" + std::string(1, upper_ascii(arg[1])));
        }
        for (std::string word : {"--help", "--version"}) {
            if (!output_starts(machine.run(*program, {word}), "%Invalid")) accepted.insert(word);
        }
        accepted.insert("+l");

        Keys documented;
        for (const std::string& tag : section_tags(read_text(page_path(*program)), "OPTIONS")) {
            for (const std::string& name : tag_names(tag)) {
                if (name.starts_with("--")) {
                    documented.insert(name);
                } else if (name.size() >= 2 && (name[0] == '/' || name[0] == '+')) {
                    documented.insert(name.substr(0, 2));
                }
            }
        }
        EXPECT_EQ(documented, accepted) << program->name;
    }
}

// The predicate letters in OPTIONS are exactly those the predicate parser
// takes, and its one-letter entries exactly the relational operators and the
// attribute letters it takes.
TEST(Manual, DocumentsEveryPredicateOperatorAndAttribute) {
    TestMachine machine({{"S/"}});
    for (const Program* program : both_programs) {
        auto refused = [&](const std::string& arg, const std::string& message) {
            return output_starts(machine.run(*program, {arg}), message);
        };
        if (!refused("-?E:1", "%Invalid search option")) {
            GTEST_SKIP() << program->name << " does not check its predicates yet";
        }
        Keys predicates, letters;
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string letter(1, c);
            if (!refused("-" + letter + "E:1", "%Invalid search option")) {
                predicates.insert("-" + letter);
            }
            if (!refused("-S" + letter + ":1,2", "%Invalid relational operator")) {
                letters.insert(letter);
            }
            if (!refused("-MI:" + letter, "%Invalid option syntax")) letters.insert(letter);
        }
        Keys documented_predicates, documented_letters;
        for (const std::string& tag : section_tags(read_text(page_path(*program)), "OPTIONS")) {
            std::string name = tag.substr(0, tag.find(' '));
            if (name.size() == 1) documented_letters.insert(name);
            if (name.size() > 2 && name[0] == '-' &&
                std::isupper(static_cast<unsigned char>(name[1]))) {
                documented_predicates.insert(name.substr(0, 2));
            }
        }
        EXPECT_EQ(documented_predicates, predicates) << program->name;
        EXPECT_EQ(documented_letters, letters) << program->name;
    }
}

// The codes table holds exactly the characters that the batch template
// expands: those whose output differs from the '%' and the character as
// written.
TEST(Manual, DocumentsEveryTemplateCode) {
    TestMachine machine({{"S/F.TXT", 5}});
    for (const Program* program : both_programs) {
        if (machine.run(*program, {"C:\\S\\", "/B/plain"}).out != "plain") {
            GTEST_SKIP() << program->name << " has no batch listing yet";
        }
        Keys codes;
        for (int c = 0x21; c < 0x7f; ++c) {
            if (c >= 'a' && c <= 'z') continue;  // the codes take either case
            std::string code = std::string("%") + static_cast<char>(c);
            if (machine.run(*program, {"C:\\S\\", "/B/" + code}).out != code) codes.insert(code);
        }
        Keys documented;
        for (const std::string& tag :
             section_tags(read_text(page_path(*program)), "BATCH TEMPLATE")) {
            if (tag.size() >= 2 && tag[0] == '%') documented.insert(tag.substr(0, 2));
        }
        EXPECT_EQ(documented, codes) << program->name;
    }
}

/// The string literals of C++ source text, their escapes \n and \\ written
/// out; comments and character literals are passed over.
std::vector<std::string> string_literals(const std::string& source) {
    std::vector<std::string> literals;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i);
            if (i == std::string::npos) break;
            ++i;
        } else if (source[i] == '\'') {
            for (++i; i < source.size() && source[i] != '\''; ++i) {
                if (source[i] == '\\') ++i;
            }
        } else if (source[i] == '"') {
            std::string text;
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    const char next = source[++i];
                    text += next == 'n' ? '\n' : next;
                } else {
                    text += source[i];
                }
            }
            literals.push_back(text);
        }
    }
    return literals;
}

/// The constant beginning of a message the literal starts, or "": a printf
/// format whose text begins with "%%" and a letter, up to its first
/// conversion, or a plain text that begins with "%" and a word.
std::string message_head(std::string text) {
    while (!text.empty() && text[0] == '\n') text.erase(0, 1);
    const auto letter = [&](std::size_t i) {
        return i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]));
    };
    if (text.starts_with("%%") && letter(2)) {
        std::string head = "%";
        for (std::size_t i = 2; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                head += '%';
                ++i;
            } else if (text[i] == '%') {
                break;
            } else {
                head += text[i];
            }
        }
        return head.substr(0, head.find('\n'));
    }
    if (text.starts_with("%") && letter(1) && letter(2)) return text.substr(0, text.find('\n'));
    return "";
}

/// The plain text of the section that starts with ".SH name", its lines
/// joined by blanks.
std::string section_text(const std::string& page, const std::string& name) {
    std::string text;
    std::stringstream lines(page);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH")) {
            inside = line.find(name) != std::string::npos;
        } else if (inside) {
            text += (line.starts_with(".") ? plain(line) : line) + " ";
        }
    }
    return text;
}

// Every message the programs' sources can print, found as the text of a
// literal that begins with '%' and a word, is in the page's DIAGNOSTICS:
// those of the core and of the machine in both pages, those of one system's
// layer in that program's page.
TEST(Manual, DocumentsEveryMessage) {
    std::map<std::string, std::set<std::string>> heads_by_program;
    const std::string root = NOLF_SOURCE_DIR;
    for (const char* dir : {"core", "platform", "programs"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + dir)) {
            if (entry.path().extension() != ".cc") continue;
            const std::string path = entry.path().string();
            const bool dos_only = path.find("/platform/dos/") != std::string::npos;
            const bool pvx_only = path.find("/platform/pvx/") != std::string::npos;
            for (const std::string& literal : string_literals(read_text(path))) {
                const std::string head = message_head(literal);
                if (head.empty()) continue;
                if (!pvx_only) heads_by_program["nolf"].insert(head);
                if (!dos_only) heads_by_program["nolf2c"].insert(head);
            }
        }
    }
    ASSERT_TRUE(heads_by_program["nolf"].contains("%Invalid option: /"));
    for (const Program* program : both_programs) {
        const std::string diagnostics = section_text(read_text(page_path(*program)), "DIAGNOSTICS");
        for (const std::string& head : heads_by_program[program->name]) {
            EXPECT_NE(diagnostics.find(head), std::string::npos)
                << program->name << ": \"" << head << "\" is not in DIAGNOSTICS";
        }
    }
}

/// A small tree with what the listings show: a subdirectory, sizes, times,
/// a read-only file, a hidden one and a name that is not 8.3.
const std::vector<FixtureEntry> sample_tree = {
    {"DOCS/REPORT.TXT", 1234, "1993-09-30 14:03:22"},
    {"DOCS/Long report name.text", 40, "2001-02-03 04:05:06", "ro"},
    {"DOCS/SUB/HIDDEN.SYS", 7, "", "dosattrib=0x22"},
    {"README", 10},
};

/// Runs the program at bin and the built one with the same arguments on the
/// sample tree and expects the same output and status.
void expect_same_as_built(const std::string& bin, const Program& built) {
    TestMachine machine(sample_tree);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"C:\\"}, {"C:\\", "/V"}, {"C:\\DOCS\\", "/B/%S %Z%C"}}) {
        RunResult want = machine.run(built, args);
        RunResult got = run_program(bin, args, machine.env());
        EXPECT_SAME_TEXT(got.out, want.out) << bin << " " << args.back();
        EXPECT_EQ(got.status, want.status) << bin << " " << args.back();
    }
}

/// The files below root (everything but directories), relative, sorted.
std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory()) files.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// The two programs, the two pages, the licence, the changelog and the
/// completion scripts, below the folders bin, man, doc and data (zsh's
/// folder of completion functions zsh below data), sorted.
std::vector<std::string> installed_files(const std::string& bin, const std::string& man,
                                         const std::string& doc, const std::string& data,
                                         const std::string& zsh) {
    std::vector<std::string> files = {bin + "/nolf",
                                      bin + "/nolf2c",
                                      man + "/man1/nolf.1.gz",
                                      man + "/man1/nolf2c.1.gz",
                                      doc + "/changelog.gz",
                                      doc + "/copyright",
                                      data + "/bash-completion/completions/nolf",
                                      data + "/bash-completion/completions/nolf2c",
                                      data + "/fish/vendor_completions.d/nolf.fish",
                                      data + "/fish/vendor_completions.d/nolf2c.fish",
                                      data + "/" + zsh + "/_nolf"};
    std::sort(files.begin(), files.end());
    return files;
}

/// The text of a file compressed with gzip; empty when it is not one.
std::string uncompressed_text(const std::string& path) {
    return run_program(find_tool("gzip"), {"-dc", path}, tool_env()).out;
}

/// Expects the installed licence, changelog and pages below doc and man to
/// be the project's: the copyright file a machine-readable form of LICENSE
/// and the pages, uncompressed, the built ones.
void expect_documents(const std::string& doc, const std::string& man) {
    const std::string copyright = read_text(doc + "/copyright");
    EXPECT_TRUE(
        copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("\nCopyright: 2026 The nolf developers\nLicense: Expat\n "
                             "Permission is hereby granted"),
              std::string::npos)
        << copyright;
    EXPECT_NE(uncompressed_text(doc + "/changelog.gz").find("nolf (" NOLF_VERSION ") "),
              std::string::npos);
    for (const Program* program : both_programs) {
        const std::string page = man + "/man1/" + program->name + ".1.gz";
        EXPECT_SAME_TEXT(uncompressed_text(page), read_text(page_path(*program))) << page;
    }
}

/// The build tree's record of the user's own install, which no test may
/// change: its text, or "(none)".
std::string install_record() {
    const std::string path = NOLF_BINARY_DIR "/install_manifest.txt";
    return access(path.c_str(), F_OK) == 0 ? read_text(path) : "(none)";
}

/// Runs the build tree's install rules from scratch (tests/install_scratch.cmake)
/// with the definitions given; expects the user's install record unchanged.
RunResult install_from_scratch(const std::string& scratch, const std::string& definition) {
    const std::string record = install_record();
    RunResult r = run_program(NOLF_CMAKE,
                              {"-DBUILD_DIR=" NOLF_BINARY_DIR, "-DSCRATCH=" + scratch, definition,
                               "-P", NOLF_INSTALL_SCRATCH},
                              tool_env());
    EXPECT_EQ(install_record(), record) << "the install rewrote the build tree's record";
    return r;
}

// `cmake --install` puts both programs in bin, both pages in share/man/man1,
// the licence and changelog in share/doc/nolf and the completion scripts
// where bash, zsh and fish look for them below the prefix, and nothing
// else; the installed programs behave as the built ones.
TEST(Install, PutsProgramsAndPagesBelowThePrefix) {
    TempDir tmp;
    const std::string prefix = tmp.path + "/prefix";
    RunResult install = install_from_scratch(tmp.path, "-DPREFIX=" + prefix);
    ASSERT_EQ(install.status, 0) << install.out;
    EXPECT_EQ(files_below(prefix),
              installed_files(NOLF_INSTALL_BINDIR, NOLF_INSTALL_MANDIR, NOLF_INSTALL_DOCDIR,
                              NOLF_INSTALL_DATADIR, "zsh/site-functions"));
    expect_documents(prefix + "/" NOLF_INSTALL_DOCDIR, prefix + "/" NOLF_INSTALL_MANDIR);
    for (const Program* program : both_programs) {
        const std::string bin = prefix + "/" NOLF_INSTALL_BINDIR "/" + program->name;
        ASSERT_TRUE(is_executable(bin)) << bin;
        expect_same_as_built(bin, *program);
    }
}

// The uninstall step removes every file of the install and nolf's own
// folder, and leaves what else the prefix holds, in the folders nolf shares.
TEST(Install, UninstallRemovesWhatTheInstallPutInPlace) {
    TempDir tmp;
    const std::string prefix = tmp.path + "/prefix";
    const std::string other = prefix + "/" NOLF_INSTALL_BINDIR "/other";
    std::filesystem::create_directories(prefix + "/" NOLF_INSTALL_BINDIR);
    std::ofstream(other) << "another program\n";
    ASSERT_EQ(install_from_scratch(tmp.path, "-DPREFIX=" + prefix).status, 0);
    RunResult uninstall = run_program(NOLF_CMAKE,
                                      {"-DMANIFEST=" + tmp.path + "/install_manifest.txt",
                                       "-DOWN=nolf", "-P", NOLF_UNINSTALL_SCRIPT},
                                      tool_env());
    ASSERT_EQ(uninstall.status, 0) << uninstall.out;
    EXPECT_EQ(files_below(prefix), std::vector<std::string>{NOLF_INSTALL_BINDIR "/other"});
    EXPECT_FALSE(std::filesystem::exists(prefix + "/" NOLF_INSTALL_DOCDIR));
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" NOLF_INSTALL_MANDIR "/man1"));
}

/// The .deb files in dir.
std::vector<std::string> packages_in(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.ends_with(".deb")) found.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return found;
}

/// Makes the Debian package of this build tree in dir; its path, or empty
/// with a failure.
std::string make_package(const std::string& dir) {
    const std::string record = install_record();
    RunResult config = install_from_scratch(dir, "-DPACKAGE=ON");
    EXPECT_EQ(config.status, 0) << config.out;
    RunResult pack = run_program(
        NOLF_CPACK, {"-G", "DEB", "--config", dir + "/CPackConfig.cmake", "-B", dir + "/out"},
        tool_env());
    EXPECT_EQ(install_record(), record) << "the package rewrote the build tree's record";
    EXPECT_EQ(pack.status, 0) << pack.out;
    std::vector<std::string> debs = packages_in(dir + "/out");
    EXPECT_EQ(debs.size(), 1u) << pack.out;
    return debs.size() == 1 ? debs[0] : "";
}

// `cpack -G DEB` makes one package nolf 7.2 that holds both programs, both
// pages, the licence, the changelog and the completion scripts below /usr
// (zsh's where Debian's zsh looks for a package's), and lintian's
// overrides, and nothing else; unpacked, the programs run as the built ones.
TEST(Package, DebianPackageHoldsBothProgramsAndPages) {
    std::string dpkg_deb = find_tool("dpkg-deb");
    if (dpkg_deb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    TempDir tmp;
    const std::string deb = make_package(tmp.path);
    ASSERT_FALSE(deb.empty());

    RunResult fields = run_program(dpkg_deb, {"-f", deb, "Package", "Version"}, tool_env());
    EXPECT_SAME_TEXT(fields.out, "Package: nolf\nVersion: 7.2\n");
    RunResult maintainer = run_program(dpkg_deb, {"-f", deb, "Maintainer"}, tool_env());
    EXPECT_TRUE(maintainer.out.find('@') != std::string::npos) << maintainer.out;
    RunResult description = run_program(dpkg_deb, {"-f", deb, "Description"}, tool_env());
    EXPECT_TRUE(description.out.find("8.3") != std::string::npos) << description.out;

    // Every file and folder of the package belongs to root.
    RunResult contents = run_program(dpkg_deb, {"-c", deb}, tool_env());
    std::stringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    }
    const std::string root = tmp.path + "/root";
    ASSERT_EQ(run_program(dpkg_deb, {"-x", deb, root}, tool_env()).status, 0);
    std::vector<std::string> files = installed_files(
        "usr/bin", "usr/share/man", "usr/share/doc/nolf", "usr/share", "zsh/vendor-completions");
    files.push_back("usr/share/lintian/overrides/nolf");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files_below(root), files);
    expect_documents(root + "/usr/share/doc/nolf", root + "/usr/share/man");
    for (const Program* program : both_programs) {
        expect_same_as_built(root + "/usr/bin/" + program->name, *program);
    }
}

// lintian finds no error and no warning in the package. (The package
// preset's build, with the distribution's hardening flags, leaves it nothing
// to say at all; CI checks that one.)
TEST(Package, LintianFindsNoErrorOrWarning) {
    std::string lintian = find_tool("lintian");
    if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
    TempDir tmp;
    const std::string deb = make_package(tmp.path);
    ASSERT_FALSE(deb.empty());
    RunResult lint = run_program(lintian, {"--fail-on", "error,warning", deb}, tool_env());
    EXPECT_EQ(lint.status, 0) << lint.out;
    const std::string lines = "\n" + lint.out;
    EXPECT_EQ(lines.find("\nE: "), std::string::npos) << lint.out;
    EXPECT_EQ(lines.find("\nW: "), std::string::npos) << lint.out;
}

}  // namespace
