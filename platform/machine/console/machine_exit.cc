// The end of the run: standard output written out, or a failure to write it
// told, and the workers stopped before anything they use is destroyed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/workers/worker_pool.h"

void machine_exit(int status) {
    // The error of a write that failed before this call is still in errno:
    // nothing that could change it runs between the failed write and here.
    int write_error = errno;
    if (std::fflush(stdout) != 0) write_error = errno;
    if (std::ferror(stdout)) {
        // A cut listing must not pass for a whole one: status 0, and the
        // rest of the buffer goes nowhere rather than after a gap.
        if (write_error == 0) write_error = EIO;
        std::fprintf(stderr, "%%Cannot write standard output: %s\n", std::strerror(write_error));
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        status = 0;
    }
    // The workers end before anything they use is destroyed; one that cannot
    // end in time leaves the process to end at once.
    if (!stop_workers()) std::_Exit(status);
    std::exit(status);
}
