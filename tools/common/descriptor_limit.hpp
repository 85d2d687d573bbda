// The long-running programs serve a descriptor per client.
#pragma once

#include <sys/resource.h>

namespace viruzor::tools {

// Allows as many descriptors as the system lets this process have.
inline void raise_descriptor_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace viruzor::tools
