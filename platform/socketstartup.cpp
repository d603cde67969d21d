/*
 * Both calls do nothing. start ignores the requested version and reports success.
 */
#include "platform/socketstartup.h"

bool SocketStartup::start(uint16_t)
{
    return true;
}

void SocketStartup::cleanup() {}
