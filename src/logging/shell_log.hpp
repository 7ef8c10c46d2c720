#pragma once

#include "platform/service_shell.hpp"

namespace corvantis::logging {

// The service shell's lines under the target corvantis, and its SIGHUP's reopening of the log file.
class ShellLogger final : public platform::ShellLog {
public:
    void info(std::string_view message) override;
    void error(std::string_view message) override;
    Result<void> reopen_file() override;
};

}  // namespace corvantis::logging
