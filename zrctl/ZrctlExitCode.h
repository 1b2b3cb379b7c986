#ifndef ZRCTLEXITCODE_H
#define ZRCTLEXITCODE_H

// What a zrctl run tells the shell.
enum ZrctlExitCode : int {
    exitDone = 0,
    // The unit or a module did not answer, answered something unusable, or
    // does not hold what was asked of it (or a current to ramp from).
    exitNoAnswer = 1,
    // A mistake on the command line or in an input file, or a local file
    // that cannot be written; nothing was sent to a module.
    exitUsage = 2,
    // The results could not be written, to standard output or to a file (a
    // full disk, say), after the exchanges with the module took place.
    exitOutput = 3,
    // Ctrl-C ended a current ramp before it reached its target, or a sweep
    // before its last point (128 + SIGINT, as the shell reports a program
    // that the signal ended). SIGTERM and SIGHUP give 143 and 129 the same
    // way (exitStoppedBy).
    exitInterrupted = 130,
};

// The exit code of a command that the signal stopped (after the ramp back).
constexpr int exitStoppedBy(int signalNumber)
{
    return 128 + signalNumber;
}

#endif // ZRCTLEXITCODE_H
