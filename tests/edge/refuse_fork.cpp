// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into exchanges-check by the edge tests: the Nth call to fork
// (REFUSE_FORK=N) fails as a process table or memory limit makes it fail, with EAGAIN;
// and a signal to every process, to the check's own group or to init (a pid of -1, 0
// or 1) aborts the check, so that a test sees it was sent. The check's children do not
// inherit the preload.

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long refused_call = 0;
long calls = 0;

__attribute__((constructor)) void read_setting()
{
    if (const char* which = std::getenv("REFUSE_FORK")) {
        refused_call = std::strtol(which, nullptr, 10);
    }
    unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" pid_t fork()
{
    if (++calls == refused_call) {
        errno = EAGAIN;
        return -1;
    }
    using Fork = pid_t (*)();
    static const Fork real = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
    return real();
}

extern "C" int kill(pid_t pid, int signal)
{
    if (pid >= -1 && pid <= 1 && signal != 0) {
        std::abort();
    }
    using Kill = int (*)(pid_t, int);
    static const Kill real = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
    return real(pid, signal);
}
