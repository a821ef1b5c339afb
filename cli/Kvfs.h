#pragma once

#include <string>
#include <vector>

namespace kvfs {

// kvfs with its arguments (UTF-8, without the program name); returns the
// exit status: 0 done, 1 a failure or a message, 2 a usage error.
int RunKvfs(std::vector<std::string> arguments);

}  // namespace kvfs
