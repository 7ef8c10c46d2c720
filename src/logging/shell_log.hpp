#pragma once

#include <memory>

#include "platform/service/service_shell.hpp"

namespace corvantis::logging {

class LastErrorSink;

// The service shell's lines under the target corvantis, its SIGHUP's reopening of the log file,
// and the last Error record of the run. Made once logging is set up; lives as long as the run.
class ShellLogger final : public platform::ShellLog {
public:
    ShellLogger();
    ~ShellLogger() override;
    ShellLogger(const ShellLogger&) = delete;
    ShellLogger& operator=(const ShellLogger&) = delete;

    void info(std::string_view message) override;
    void error(std::string_view message) override;
    Result<void> reopen_file() override;
    std::string last_error() const override;

private:
    std::shared_ptr<LastErrorSink> last_error_;
};

}  // namespace corvantis::logging
