/*
 * Remembers quit() in done, because QEventLoop forgets a quit before exec().
 */
#include "CommandLoop.h"

void CommandLoop::run()
{
    if (!done)
        loop.exec();
}

void CommandLoop::quit()
{
    done = true;
    loop.quit();
}
