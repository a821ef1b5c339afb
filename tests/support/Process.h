#pragma once

#include <string>
#include <vector>

namespace kvfs::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs kvfs, found beside the test program, with UTF-8 arguments and
// standard input closed; stdout and stderr are captured as bytes.
ProcessResult RunKvfsProcess(const std::vector<std::string>& arguments);

}  // namespace kvfs::test
