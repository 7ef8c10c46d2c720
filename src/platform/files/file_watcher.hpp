#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "support/error.hpp"

namespace corvantis::platform {

// The file that the path names changed: written, removed, re-created, renamed onto its name, or
// a link on the way re-pointed.
struct FileChanged {};

// The watch lost a folder it relied on ("the folder '/etc/corvantis' is gone; watching for it
// to come back"). It keeps re-establishing itself and reports a change once the file is back.
struct WatchLost {
    std::string reason;
};

// The watch that was lost stands again ("the folder '/etc/corvantis' is back").
struct WatchBack {
    std::string reason;
};

using WatchNotice = std::variant<FileChanged, WatchLost, WatchBack>;

// Reports changes of the file that a path names, following links to it, for as long as it
// lives. Changes of other files in its folders are not reported.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Fails when the file does not exist or cannot be watched.
    static Result<std::unique_ptr<FileWatcher>> watch(const asio::any_io_executor& executor, const std::string& path);

    // Waits for the next notice; an error is a watcher error, after which watching goes on.
    virtual asio::awaitable<Result<WatchNotice>> next_notice() = 0;
};

}  // namespace corvantis::platform
