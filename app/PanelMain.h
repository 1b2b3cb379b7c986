#ifndef PANELMAIN_H
#define PANELMAIN_H

// The whole program: address dialog, main window, event loop. Returns the exit code.
int panelMain(int argc, char *argv[]);

#endif // PANELMAIN_H
