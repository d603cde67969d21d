#pragma once
#include <QString>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

namespace testutil {

// Programs that need root (namespaces, capture, raw sockets) end with 77, which
// CTest reports as skipped.
inline void requireRoot()
{
    if (::geteuid() != 0) {
        std::printf("SKIP: needs root\n");
        std::exit(77);
    }
}

} // namespace testutil
