#pragma once
#include <cstdint>

// Stand-in for Winsock's start-up and clean-up: Linux sockets need neither.
class SocketStartup
{
public:
    // Always succeeds.
    static bool start(uint16_t versionWord);
    static void cleanup();
};
