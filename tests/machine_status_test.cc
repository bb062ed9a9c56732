// The status line's own mechanism, on a pseudo-terminal: a signal that ends
// the run while the line shows takes it away before the process ends by it,
// and a line drawn again covers all of the one before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/machine/machine.h"
#include "tests/support/pty.h"

namespace {

TEST(MachineStatus, ASignalThatEndsTheRunTakesTheLineAway) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        PtyChild child = start_on_pty(25, [signal_number] {
            setenv("NOLF_STATUS", "1", 1);
            // Reports a millisecond apart: past the quiet time the line is
            // drawn, and drawn again where a busy machine stretches them
            // past the time between two drawings; the erase follows the last.
            for (int i = 0; i < 20; ++i) {
                machine_show_status("C:\\T", 4, static_cast<std::uint64_t>(i) * 256);
                usleep(1000);
            }
            std::raise(signal_number);
            return 0;
        });
        const int status = finish(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        const std::size_t drawn = child.out.rfind("\rSearching C:\\T (");
        ASSERT_NE(drawn, std::string::npos) << child.out;
        const std::string line =
            child.out.substr(drawn + 1, child.out.find('\r', drawn + 1) - drawn - 1);
        EXPECT_EQ(child.out.substr(drawn + 1 + line.size()),
                  "\r" + std::string(line.size(), ' ') + "\r")
            << child.out;
    }
}

// A line drawn again over a longer one covers the rest of it with blanks:
// once the line is taken away, the terminal's line is blank.
TEST(MachineStatus, AShorterLineCoversTheLongerOneBeforeIt) {
    PtyChild child = start_on_pty(25, [] {
        setenv("NOLF_STATUS", "1", 1);
        const auto report = [](const std::string& folder, std::uint64_t entries) {
            machine_show_status(folder.data(), folder.size(), entries);
        };
        // Past the quiet time the long line is drawn; the short one past the
        // time between two drawings.
        report("C:\\A\\FOLDER\\OF\\A\\LONG\\NAME", 256);
        usleep(2000);
        report("C:\\A\\FOLDER\\OF\\A\\LONG\\NAME", 512);
        usleep(300000);
        report("C:\\S", 768);
        machine_clear_status();
        return 0;
    });
    finish(child);
    EXPECT_NE(child.out.find("\rSearching C:\\S (768 entries)"), std::string::npos) << child.out;
    EXPECT_EQ(terminal_screen(child.out), "\n") << child.out;
}

}  // namespace
