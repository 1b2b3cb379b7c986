/*
 * Hands the command line to labMain and returns its exit code.
 */
#include "LabMain.h"

int main(int argc, char *argv[])
{
    return labMain(argc, argv);
}
