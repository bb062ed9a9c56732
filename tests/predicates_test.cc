// The predicates on their own: what each argument stores, each message, the
// evaluation of every relop, and garbage arguments. Today is 30 September
// 1993, 14:03, on the machine these tests load.
#include "core/report/predicates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/consider.h"
#include "platform/machine/machine.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace {

// The DateValue of today, 09-30-93.
constexpr std::int64_t today = 13 * 365 + 243 + 30;
// The TimeValue of now, 14:03.
constexpr std::int64_t now = 14 * 60 + 3;

struct Predicates : ::testing::Test {
    // Only the clock is used, so the machine's folder goes once it is loaded
    // (a child that ends through exit_program would otherwise remove it).
    static void SetUpTestSuite() {
        static bool loaded = false;
        if (loaded) return;
        loaded = true;
        TempDir dir;
        build_tree(dir.path + "/c", {});
        write_file(dir.path + "/machine.txt",
                   "drive C: c fixed\ncountry mdy -\nclock 1993-09-30 14:03:00\n");
        setenv("NOLF_MACHINE", (dir.path + "/machine.txt").c_str(), 1);
        machine_start(NameForm::short_names);
        unsetenv("NOLF_MACHINE");
    }
    void SetUp() override { run = RunState{}; }
};

// Takes an argument that must be accepted. A refusal ends the process with
// status 0, which would pass for success, so a child tries it first.
void accept(const char* arg) {
    RunResult r = run_captured([&] { parse_predicate(arg); });
    ASSERT_EQ(r.out, "") << arg;
    ASSERT_EQ(r.status, 0) << arg;
    parse_predicate(arg);
}

struct Stored {
    char relop;
    std::int64_t low, high;
};

// The relop and constants that the argument's kind holds after it.
Stored stored_for(char kind) {
    switch (kind) {
        case 'S':
            return {run.size_relop, run.size_low, run.size_high};
        case 'D':
            return {run.date_relop, run.date_low, run.date_high};
        default:
            return {run.time_relop, run.time_low, run.time_high};
    }
}

struct ParseCase {
    const char* arg;
    char relop;
    std::int64_t low, high;  // high is 0 unless the relop is B
};

const ParseCase parse_cases[] = {
    {"-SG:0", 'G', 0, 0},
    {"-sb:1000,100", 'B', 1000, 100},
    {"-SE:4294967295", 'E', 4294967295, 0},
    {"-SL:+12kb", 'L', 12, 0},  // a sign is taken, text after the number ignored
    {"-SX:10", 'X', 10, 0},
    // Two-digit years count from 1900, full years from 0 AD; 1980 is day 0.
    {"-DE:01-01-80", 'E', 1, 0},
    {"-DE:01-01-1980", 'E', 1, 0},
    {"-DE:9-30-93", 'E', today, 0},
    {"-DE:09-30-1993", 'E', today, 0},
    {"-DE:12-31-99", 'E', 19 * 365 + 334 + 31, 0},
    {"-DE:01-01-05", 'E', -75 * 365 + 1, 0},
    {"-DE:01-01-00", 'E', -80 * 365 + 1, 0},
    {"-DE:01-01-2000", 'E', 20 * 365 + 1, 0},
    // 9 October 2069 is the last day a 16-bit ordinal holds; later ones stay
    // positive.
    {"-DE:10-09-2069", 'E', 32767, 0},
    {"-DE:10-10-2069", 'E', 32768, 0},
    {"-DE:01-01-2107", 'E', 127 * 365 + 1, 0},
    {"-DE:02-40-93", 'E', 13 * 365 + 31 + 40, 0},  // the day is not checked against the month
    {"-DE:02-29-92", 'E', 12 * 365 + 31 + 29, 0},
    {"-DE:03-01-92", 'E', 12 * 365 + 59 + 1, 0},  // the same day as 29 February
    {"-DI:T", 'I', today, 0},
    {"-dg:t", 'G', today, 0},
    {"-DE:T-7", 'E', today - 7, 0},
    {"-DE:T+1", 'E', today + 1, 0},
    {"-DE:T-400", 'E', today - 400, 0},
    {"-DE:Tuesday", 'E', today, 0},  // no number after T: no offset
    {"-DB:T-7,T", 'B', today - 7, today},
    {"-DB:T,01-01-93", 'B', today, 13 * 365 + 1},
    {"-TE:14:03", 'E', now, 0},
    {"-TE:0:0", 'E', 0, 0},
    {"-TE:25:70", 'E', 25 * 60 + 70, 0},  // no range limits
    {"-tl:n", 'L', now, 0},
    {"-TE:N-90", 'E', now - 90, 0},
    {"-TE:N-900", 'E', now - 900, 0},  // not folded into the day before
    {"-TE:N+600", 'E', now + 600, 0},  // nor into the next one
    {"-TB:N-60,N", 'B', now - 60, now},
    {"-TB:23:59,N+1", 'B', 23 * 60 + 59, now + 1},
};

class ParseConstants : public Predicates, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseConstants, StoresRelopAndConstants) {
    const ParseCase& c = GetParam();
    accept(c.arg);
    Stored s = stored_for(upper_ascii(c.arg[1]));
    EXPECT_EQ(s.relop, c.relop);
    EXPECT_EQ(s.low, c.low);
    EXPECT_EQ(s.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Predicates, ParseConstants, ::testing::ValuesIn(parse_cases),
                         [](const auto& instance) {
                             return numbered_case_name(instance.index, instance.param.arg);
                         });

TEST_F(Predicates, AttributeLettersAreStoredUpperCase) {
    accept("-mi:ahsr");
    EXPECT_EQ(run.mode_relop, 'I');
    EXPECT_EQ(run.mode_arg, "AHSR");
    // No letters: the relop changes, the letters stay.
    accept("-MX:");
    EXPECT_EQ(run.mode_relop, 'X');
    EXPECT_EQ(run.mode_arg, "AHSR");
}

// A later predicate of a kind replaces relop and constant; the upper bound of
// an earlier B stays but is not used.
TEST_F(Predicates, LaterArgumentReplacesEarlier) {
    accept("-SB:100,1000");
    accept("-SG:5000");
    EXPECT_EQ(run.size_relop, 'G');
    EXPECT_EQ(run.size_low, 5000u);
    EXPECT_EQ(run.size_high, 1000u);
    EntryView entry{};
    entry.size = 500;
    EXPECT_FALSE(passes_predicates(entry));
    // Other kinds are left alone.
    EXPECT_EQ(run.date_relop, 'A');
    EXPECT_EQ(run.time_relop, 'A');
    EXPECT_EQ(run.mode_relop, 'A');
}

struct ErrorCase {
    const char* arg;
    const char* out;
};

const ErrorCase error_cases[] = {
    {"-", "%Invalid search option: -\n"},
    {"-Q", "%Invalid search option: -Q\n"},
    {"-qg:1", "%Invalid search option: -qg:1\n"},
    {"-\xE9G:1", "%Invalid search option: -\xE9G:1\n"},
    {"-S", "%Invalid relational operator: -S\n"},
    {"-SZ:1", "%Invalid relational operator: -SZ:1\n"},
    {"-dq:t", "%Invalid relational operator: -dq:t\n"},
    {"-SA:1", "%Invalid relational operator: -SA:1\n"},  // A is no relop a user can give
    // B without a ',' fails before the relop and the ':' are looked at.
    {"-SB:1", "%Invalid option syntax: -SB:1\n"},
    {"-Mb:a", "%Invalid option syntax: -Mb:a\n"},
    {"-SG", "%Invalid option syntax: -SG\n"},
    {"-SG=1", "%Invalid option syntax: -SG=1\n"},
    {"-SG:", "%Invalid option syntax: -SG:\n"},
    {"-SG:k", "%Invalid option syntax: -SG:k\n"},
    {"-SB:1,", "%Invalid option syntax: -SB:1,\n"},
    {"-SB:,1", "%Invalid option syntax: -SB:,1\n"},
    // A negative size or one beyond 32 bits is refused, not wrapped.
    {"-SL:-1", "%Invalid option syntax: -SL:-1\n"},
    {"-SG:4294967296", "%Invalid option syntax: -SG:4294967296\n"},
    {"-SG:99999999999999999999999", "%Invalid option syntax: -SG:99999999999999999999999\n"},
    {"-DE:1-2", "%Invalid option syntax: -DE:1-2\n"},
    {"-DE:1/2/93", "%Invalid option syntax: -DE:1/2/93\n"},
    {"-DE:x", "%Invalid option syntax: -DE:x\n"},
    {"-DE:00-01-93", "%Invalid option syntax: -DE:00-01-93\n"},
    {"-DE:13-01-93", "%Invalid option syntax: -DE:13-01-93\n"},
    {"-DE:01-01-9999999", "%Invalid option syntax: -DE:01-01-9999999\n"},
    {"-DE:T-99999999999", "%Invalid option syntax: -DE:T-99999999999\n"},
    {"-DB:T,x", "%Invalid option syntax: -DB:T,x\n"},
    {"-TE:12", "%Invalid option syntax: -TE:12\n"},
    {"-TE:12-30", "%Invalid option syntax: -TE:12-30\n"},
    {"-TE:N+2147483647", "%Invalid option syntax: -TE:N+2147483647\n"},
    {"-TB:N,", "%Invalid option syntax: -TB:N,\n"},
    // Letters are shown upper-cased up to the one at fault.
    {"-mi:ahx", "%Invalid option syntax: -mi:AHX\n"},
    {"-me:a hr", "%Invalid option syntax: -me:A hr\n"},
    {"-mi:r,a", "%Invalid option syntax: -mi:R,a\n"},
    {"-MB:a,r", "%Invalid option syntax: -MB:A,r\n"},
    {"-MI:\xE1", "%Invalid option syntax: -MI:\xE1\n"},
};

class PredicateErrors : public Predicates, public ::testing::WithParamInterface<ErrorCase> {};

// Each error writes its one message and ends the run with status 0.
TEST_P(PredicateErrors, MessageAndStop) {
    const ErrorCase& c = GetParam();
    RunResult r = run_captured([&] {
        parse_predicate(c.arg);
        std::printf("accepted");
    });
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Predicates, PredicateErrors, ::testing::ValuesIn(error_cases),
                         [](const auto& instance) {
                             return numbered_case_name(instance.index, instance.param.arg);
                         });

// An entry as the listing decodes it; year is the full year.
struct Entry {
    std::uint32_t size;
    std::uint8_t attr;
    int year, month, day, hour, minute;
};

struct EvalCase {
    std::vector<const char*> args;
    Entry entry;
    bool passes;
};

constexpr Entry plain{500, 0x20, 1993, 9, 30, 14, 3};
constexpr Entry sized(std::uint32_t size) {
    return {size, 0x20, 1993, 9, 30, 14, 3};
}
constexpr Entry dated(int year, int month, int day) {
    return {500, 0x20, year, month, day, 14, 3};
}
constexpr Entry timed(int hour, int minute) {
    return {500, 0x20, 1993, 9, 30, hour, minute};
}
constexpr Entry with_attr(std::uint8_t attr) {
    return {500, attr, 1993, 9, 30, 14, 3};
}

const EvalCase eval_cases[] = {
    {{}, plain, true},
    {{"-SG:499"}, sized(500), true},
    {{"-SG:500"}, sized(500), false},
    {{"-SG:0"}, sized(0), false},
    {{"-SL:501"}, sized(500), true},
    {{"-SL:500"}, sized(500), false},
    {{"-SE:500"}, sized(500), true},
    {{"-SE:500"}, sized(501), false},
    {{"-SN:500"}, sized(500), false},
    {{"-SN:500"}, sized(499), true},
    {{"-SB:100,1000"}, sized(100), true},
    {{"-SB:100,1000"}, sized(1000), true},
    {{"-SB:100,1000"}, sized(99), false},
    {{"-SB:100,1000"}, sized(1001), false},
    {{"-SB:1000,100"}, sized(100), true},
    {{"-SB:1000,100"}, sized(1000), true},
    {{"-SB:1000,100"}, sized(99), false},
    {{"-SB:1000,100"}, sized(1001), false},
    {{"-SI:10"}, sized(0), true},
    {{"-SX:10"}, sized(10), true},
    // Sizes of 2 GiB and more compare as the numbers they are.
    {{"-SG:2147483647"}, sized(3000000000u), true},
    {{"-SL:100"}, sized(3000000000u), false},
    {{"-SG:3000000000"}, sized(100), false},
    {{"-SB:0,4294967295"}, sized(4294967295u), true},
    {{"-SB:4294967295,2147483648"}, sized(2147483647u), false},

    {{"-DG:T-1"}, dated(1993, 9, 30), true},
    {{"-DG:T"}, dated(1993, 9, 30), false},
    {{"-DG:T"}, dated(1993, 10, 1), true},
    {{"-DL:T"}, dated(1993, 9, 29), true},
    {{"-DL:T"}, dated(1993, 9, 30), false},
    {{"-DE:T"}, dated(1993, 9, 30), true},
    {{"-DE:T-1"}, dated(1993, 9, 29), true},
    {{"-DE:T+1"}, dated(1993, 10, 1), true},
    {{"-DN:T"}, dated(1993, 9, 30), false},
    {{"-DN:T"}, dated(1992, 9, 30), true},
    {{"-DB:T-7,T"}, dated(1993, 9, 23), true},
    {{"-DB:T-7,T"}, dated(1993, 9, 22), false},
    {{"-DB:T,T-7"}, dated(1993, 9, 30), true},
    {{"-DB:T,T-7"}, dated(1993, 10, 1), false},
    {{"-DI:T"}, dated(1980, 1, 1), true},
    {{"-DX:T"}, dated(1993, 9, 30), true},
    {{"-DE:03-01-92"}, dated(1992, 2, 29), true},
    {{"-DE:03-01-92"}, dated(1992, 3, 1), true},
    {{"-DE:01-01-1980"}, dated(1980, 1, 1), true},
    {{"-DE:01-01-80"}, dated(1980, 1, 1), true},
    {{"-DL:01-01-80"}, dated(1980, 0, 0), true},  // the label entry: date 0, month 0
    {{"-DG:01-01-2070"}, dated(2107, 12, 31), true},
    {{"-DL:01-01-2070"}, dated(2069, 12, 31), true},
    {{"-DG:12-31-2069"}, dated(2070, 1, 1), true},
    {{"-DG:01-01-00"}, dated(1980, 1, 1), true},    // 00 is 1900
    {{"-DE:12-01-93"}, dated(1993, 13, 1), false},  // a month past 12 counts no days before it
    {{"-DE:01-01-93"}, dated(1993, 13, 1), true},

    {{"-TG:14:02"}, timed(14, 3), true},
    {{"-TG:14:03"}, timed(14, 3), false},
    {{"-TL:14:03"}, timed(14, 2), true},
    {{"-TL:14:03"}, timed(14, 3), false},
    {{"-TE:N"}, timed(14, 3), true},
    {{"-TE:N"}, timed(14, 4), false},
    {{"-TN:N"}, timed(14, 3), false},
    {{"-TN:N"}, timed(13, 3), true},
    {{"-TB:N-60,N"}, timed(13, 3), true},
    {{"-TB:N-60,N"}, timed(13, 2), false},
    {{"-TB:N-60,N"}, timed(14, 4), false},
    {{"-TB:N,N-60"}, timed(13, 3), true},
    {{"-TB:N,N-60"}, timed(14, 3), true},
    {{"-TB:N,N-60"}, timed(14, 4), false},
    {{"-TI:N"}, timed(0, 0), true},
    {{"-TX:N"}, timed(0, 0), true},
    // An offset before midnight is not folded: nothing lies before -57.
    {{"-TG:N-900"}, timed(0, 0), true},
    {{"-TL:N-900"}, timed(0, 0), false},
    {{"-TL:N+600"}, timed(23, 59), true},
    // An hour far past 23 compares as the number it is.
    {{"-TG:1000:00"}, timed(23, 59), false},
    {{"-TL:1000:00"}, timed(0, 0), true},

    {{"-ME:R"}, with_attr(0x21), true},  // all given letters set, others too
    {{"-ME:AR"}, with_attr(0x01), false},
    {{"-ME:RR"}, with_attr(0x01), true},
    {{"-MN:AR"}, with_attr(0x01), true},
    {{"-MN:AR"}, with_attr(0x20), true},
    {{"-MN:AR"}, with_attr(0x21), false},
    {{"-MI:D"}, with_attr(0x10), true},
    {{"-MI:D"}, with_attr(0x20), false},
    {{"-MI:HS"}, with_attr(0x04), true},
    {{"-MX:D"}, with_attr(0x20), true},
    {{"-MX:D"}, with_attr(0x10), false},
    {{"-MX:HS"}, with_attr(0x22), false},
    {{"-MG:R"}, with_attr(0x00), true},
    {{"-ML:R"}, with_attr(0x00), true},
    {{"-ME:V"}, with_attr(0x08), true},
    {{"-ME:"}, with_attr(0x00), true},
    {{"-MI:"}, with_attr(0x3F), false},
    {{"-MX:"}, with_attr(0x3F), true},
    {{"-ME:DR", "-MI:"}, with_attr(0x01), true},  // the earlier letters stay

    // All four apply; the first that fails rejects the entry.
    {{"-SG:100", "-DE:T", "-TE:N", "-MI:A"}, plain, true},
    {{"-SG:100", "-DE:T", "-TE:N", "-MI:R"}, plain, false},
    {{"-SG:1000", "-DE:T", "-TE:N", "-MI:A"}, plain, false},
    {{"-SG:100", "-DE:T-1", "-TE:N", "-MI:A"}, plain, false},
    {{"-SG:100", "-DE:T", "-TE:N-1", "-MI:A"}, plain, false},
};

class Evaluate : public Predicates, public ::testing::WithParamInterface<EvalCase> {};

TEST_P(Evaluate, EntryPassesOrFails) {
    const EvalCase& c = GetParam();
    for (const char* arg : c.args) accept(arg);
    EntryView entry{};
    entry.size = c.entry.size;
    entry.attr = c.entry.attr;
    entry.year = c.entry.year - 1980;
    entry.month = c.entry.month;
    entry.day = c.entry.day;
    entry.hour = c.entry.hour;
    entry.minute = c.entry.minute;
    entry.second = 58;
    build_mode_string(c.entry.attr, entry.mode_string);
    EXPECT_EQ(passes_predicates(entry), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Predicates, Evaluate, ::testing::ValuesIn(eval_cases),
                         [](const auto& instance) {
                             return numbered_case_name(instance.index, instance.param.args) +
                                    (instance.param.passes ? "_passes" : "_fails");
                         });

// Every prefix of good arguments, and each with one character replaced by a
// troublesome byte, is either taken or stopped with one of the three messages.
TEST_F(Predicates, GarbageIsTakenOrRefused) {
    const std::string good[] = {"-SB:100,1000", "-DB:T-7,12-31-1999", "-TB:N-60,23:59", "-mi:ahsr"};
    const char bytes[] = {',', '-', ':', '+', ' ', '9', 'T', 'n', '\x01', '\xFF'};
    std::vector<std::string> args;
    for (const std::string& arg : good) {
        for (std::size_t n = 1; n <= arg.size(); ++n) args.push_back(arg.substr(0, n));
        for (std::size_t i = 1; i < arg.size(); ++i) {
            for (char b : bytes) {
                std::string bad = arg;
                bad[i] = b;
                args.push_back(bad);
            }
        }
    }
    for (const std::string& arg : args) {
        RunResult r = run_captured([&] { parse_predicate(arg.c_str()); });
        EXPECT_EQ(r.status, 0) << arg;
        bool message = r.out == "%Invalid search option: " + arg + "\n" ||
                       r.out == "%Invalid relational operator: " + arg + "\n" ||
                       r.out.starts_with("%Invalid option syntax: -");
        EXPECT_TRUE(r.out.empty() || message) << arg << ": " << r.out;
    }
}

}  // namespace
