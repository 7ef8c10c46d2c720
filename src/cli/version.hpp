#pragma once

#include <string>
#include <vector>

namespace corvantis::cli {

// corvantis's version and those of the libraries it runs with, one line each:
//   corvantis 0.1.0 / libcurl 7.88.1 / TLS OpenSSL/3.0.11 / expat 2.5.0
std::vector<std::string> version_lines();

}  // namespace corvantis::cli
