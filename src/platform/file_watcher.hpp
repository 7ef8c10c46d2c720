#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "support/error.hpp"

namespace corvantis::platform {

// Reports changes of one file: writes, removal, re-creation and renames onto its name. Changes of
// other files in its folder are not reported.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Fails when the file does not exist or cannot be watched.
    static Result<std::unique_ptr<FileWatcher>> watch(const asio::any_io_executor& executor, const std::string& path);

    // Waits for the next change; an error is a watcher error, after which watching goes on.
    virtual asio::awaitable<Result<void>> next_change() = 0;
};

}  // namespace corvantis::platform
