#ifndef LABMAIN_H
#define LABMAIN_H

// The whole program: command line, connect dialog, main window, event loop.
// Returns the exit code.
int labMain(int argc, char *argv[]);

#endif // LABMAIN_H
