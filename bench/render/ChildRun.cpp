/*
 * Starts a program with posix_spawn, blocks in wait4 until it ends, and turns the wait status and
 * resource usage into a ChildRun.
 */
#include "ChildRun.h"

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace lumbench
{
ChildRun runToEnd (std::vector<std::string> argv, Errors errors)
{
    // posix_spawn takes a null-terminated array of char*. These point into argv's own strings, so
    // argv must not change before the spawn.
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors == Errors::discarded)
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    ChildRun run;
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage {};
    // wait4 gives the usage of this child alone; getrusage with RUSAGE_CHILDREN would mix in
    // children that ended earlier.
    wait4 (pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    run.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}
} // namespace lumbench
