// What the kernel says of this process, for the benches' memory figures.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

/// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"); 0 where it is missing.
inline long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

} // namespace bench
