/*
 * Hands the command line to panelMain and returns its exit code.
 */
#include "PanelMain.h"

int main(int argc, char *argv[])
{
    return panelMain(argc, argv);
}
