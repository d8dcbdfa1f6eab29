// A module that writes to standard error as the web engine does: from inside the host process and
// from a child process it starts, which inherits the stream.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include <tolva/hostapi/arx.h>

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace {

void Noise() {
    (void)std::fputs("noisy module: ERROR: diagnostics of its own\n", stderr);
    (void)std::fflush(stderr);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char line[] = "echo 'noisy child: ERROR: diagnostics of a helper process' >&2";
    char* argv[] = {shell, option, line, nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, shell, nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        (void)::waitpid(child, &status, 0);
    }
    acutPrintf("noise made\n");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int acrxEntryPoint(int message, void*) {
    if (message == tolva::arx::kInitAppMsg) {
        if (auto* stack = dynamic_cast<tolva::arx::CommandStack*>(
                acrxSysRegistry()->at("ACAD_REGISTERED_COMMANDS"))) {
            stack->addCommand("NOISY", "Noise", "Noise", 0, &Noise);
        }
    }
    return tolva::arx::kRetOk;
}

extern "C" __attribute__((visibility("default"))) void* acrxGetApiVersion() {
    return reinterpret_cast<void*>(tolva::arx::kApiVersion);  // NOLINT(performance-no-int-to-ptr)
}
