/*
 * Reports changes of one file by reading its folder's change notifications on a separate thread.
 * That thread filters them by name and posts counts or an error to the executor, where the shared
 * Changes are updated and the waiting coroutine is woken. The Changes have no lock: they rely on
 * the executor running the posted handlers and the coroutine on one thread. The destructor stops
 * and joins the thread before the handles it uses are closed.
 */
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/file_watcher.hpp"
#include "platform/win32.hpp"

namespace corvantis::platform {
namespace {

// Name changes cover creation, deletion and renames, the other two cover writes; one save may
// therefore count as several changes.
constexpr DWORD folder_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// What the watching thread has seen, handed over on the runtime's thread only.
struct Changes {
    // The timer serves as a signal: it never expires by itself, and hand_over() cancels it to wake
    // the waiter.
    explicit Changes(const asio::any_io_executor& executor) : wake(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::size_t pending = 0;
    std::optional<std::string> error;
};

// Change notifications of the file's folder (a handle on the file itself would block editors
// from replacing it), read on a thread of its own and filtered to the file's name.
class FolderWatcher final : public FileWatcher {
public:
    FolderWatcher(const asio::any_io_executor& executor, UniqueHandle folder, std::wstring file_name)
        : folder_(std::move(folder)),
          file_name_(std::move(file_name)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          changes_(std::make_shared<Changes>(executor)),
          thread_([this, executor, changes = std::weak_ptr(changes_)] { read_changes(executor, changes); }) {}

    ~FolderWatcher() override {
        // The stop event must come before the join, since the thread may be waiting for a change
        // that never arrives.
        SetEvent(stop_.get());
        thread_.join();
    }

    asio::awaitable<Result<WatchNotice>> next_notice() override {
        for (;;) {
            // Taken out as it is returned, so one failure is told once, ahead of changes still
            // pending.
            if (changes_->error) co_return fail(*std::exchange(changes_->error, std::nullopt));
            if (changes_->pending > 0) {
                --changes_->pending;
                co_return FileChanged{};
            }
            // Nothing suspends between the checks above and this wait, so a hand-over on the same
            // thread cannot slip in unnoticed. The cancelled wait ends with an error that only
            // means "look again".
            changes_->wake.expires_at(asio::steady_timer::time_point::max());
            asio::error_code ignored;
            co_await changes_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

private:
    // On the watching thread until the stop event; a failed read ends it with one error.
    void read_changes(const asio::any_io_executor& executor, const std::weak_ptr<Changes>& changes) {
        const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The system requires a DWORD-aligned buffer for these notifications.
        alignas(DWORD) char buffer[16 * 1024];
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = done.get();
            DWORD size = 0;
            const bool started = ReadDirectoryChangesW(folder_.get(), buffer, sizeof buffer, FALSE, folder_changes,
                                                       nullptr, &overlapped, nullptr);
            // When both events are set, the wait reports the lower index, so a finished read is
            // still handled before the stop.
            const HANDLE events[] = {done.get(), stop_.get()};
            if (started && WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(folder_.get(), &overlapped);
                // The pending read writes to `buffer` and `overlapped`, which live on this stack:
                // the cancelled read must have ended before the function returns.
                GetOverlappedResult(folder_.get(), &overlapped, &size, TRUE);
                return;
            }
            if (!started || !GetOverlappedResult(folder_.get(), &overlapped, &size, FALSE)) {
                hand_over(executor, changes, 0, win32_error_text(GetLastError()));
                return;
            }
            // An empty result means the system's buffer overflowed: a change of the file may be among them.
            const std::size_t count = size == 0 ? 1 : count_changes(buffer);
            if (count > 0) hand_over(executor, changes, count, std::nullopt);
        }
    }

    // Counts the entries that name the file, ignoring case. The length is in bytes and the name
    // has no terminating null: 20 bytes are 10 characters. Each offset is relative to its own
    // entry, and zero marks the last one.
    std::size_t count_changes(const char* buffer) const {
        std::size_t count = 0;
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), file_name_.data(),
                                     static_cast<int>(file_name_.size()), TRUE) == CSTR_EQUAL) {
                ++count;
            }
            if (entry->NextEntryOffset == 0) return count;
            offset += entry->NextEntryOffset;
        }
    }

    static void hand_over(const asio::any_io_executor& executor, const std::weak_ptr<Changes>& changes,
                          std::size_t count, std::optional<std::string> error) {
        // A handler may run after the watcher is gone; the weak pointer then yields nothing and
        // the hand-over is dropped.
        asio::post(executor, [changes, count, error = std::move(error)]() mutable {
            const auto alive = changes.lock();
            if (!alive) return;
            alive->pending += count;
            if (error) alive->error = std::move(error);
            // Without a waiter this does nothing, and the next call finds the count before it
            // waits.
            alive->wake.cancel();
        });
    }

    UniqueHandle folder_;
    std::wstring file_name_;
    UniqueHandle stop_;
    std::shared_ptr<Changes> changes_;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::watch(const asio::any_io_executor& executor,
                                                        const std::string& path) {
    const std::filesystem::path file(widen(path));
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(win32_error_text(GetLastError()));
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : L".";
    // Backup semantics are needed to open a folder at all, and overlapped mode lets the thread
    // wait for the stop event beside the read. Sharing all access keeps others free to write,
    // rename and delete.
    UniqueHandle handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle.valid()) return fail(win32_error_text(GetLastError()));
    return std::make_unique<FolderWatcher>(executor, std::move(handle), file.filename().wstring());
}

}  // namespace corvantis::platform
