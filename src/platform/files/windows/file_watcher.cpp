#include "platform/files/file_watcher.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/watch_lost.hpp"
#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {
namespace {

constexpr DWORD folder_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// The path is looked at this often as well: a removed folder or a re-pointed link in a folder
// that is not watched gives no notification, and a lost watch has to be re-established.
constexpr DWORD poll_interval_ms = 1000;

struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A name in a folder whose changes are changes of the file.
struct Place {
    std::wstring folder;
    std::wstring name;
    std::optional<FileIdentity> folder_id;
    bool operator==(const Place&) const = default;
};

// What the path names now: its own place and, when links lead elsewhere, the final file's.
struct Resolution {
    std::vector<Place> places;
    std::optional<FileIdentity> file;
    bool operator==(const Resolution&) const = default;
};

UniqueHandle open_for_attributes(const std::wstring& path, DWORD extra_flags = 0) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr));
}

std::optional<FileIdentity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> identity_of(const std::wstring& path) {
    const UniqueHandle handle = open_for_attributes(path);
    if (!handle.valid()) return std::nullopt;
    return identity_of(handle.get());
}

// The path that the system reached through every link, in the usual drive-letter form.
std::optional<std::wstring> final_path_of(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (size == 0) return std::nullopt;
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(size);
    }
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

bool same_name(std::wstring_view left, std::wstring_view right) {
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

Place place_of(const std::filesystem::path& path) {
    const std::wstring folder = path.has_parent_path() ? path.parent_path().wstring() : L".";
    return Place{folder, path.filename().wstring(), identity_of(folder)};
}

Resolution resolve(const std::filesystem::path& path) {
    Resolution resolution;
    resolution.places.push_back(place_of(path));
    const UniqueHandle file = open_for_attributes(path.wstring());
    if (!file.valid()) return resolution;
    resolution.file = identity_of(file.get());
    const auto final_path = final_path_of(file.get());
    if (final_path && !same_name(*final_path, path.wstring())) {
        resolution.places.push_back(place_of(*final_path));
    }
    return resolution;
}

// Change notifications of one folder, read into a buffer of its own.
class FolderWatch {
public:
    FolderWatch(UniqueHandle folder, std::wstring name)
        : folder_(std::move(folder)), name_(std::move(name)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    ~FolderWatch() {
        if (!reading_) return;
        CancelIoEx(folder_.get(), &overlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(folder_.get(), &overlapped_, &ignored, TRUE);
    }

    HANDLE done() const { return done_.get(); }

    bool start() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = done_.get();
        reading_ = ReadDirectoryChangesW(folder_.get(), buffer_, sizeof buffer_, FALSE, folder_changes, nullptr,
                                         &overlapped_, nullptr);
        return reading_;
    }

    // The changes of the name since the last call, or nullopt when the watch broke (its folder
    // removed, say) and has to be set up anew.
    std::optional<std::size_t> take_changes() {
        if (!reading_) return std::nullopt;
        DWORD size = 0;
        if (!GetOverlappedResult(folder_.get(), &overlapped_, &size, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return 0;
            reading_ = false;
            return std::nullopt;
        }
        reading_ = false;
        // An empty result means the system's buffer overflowed: a change of the file may be among them.
        const std::size_t count = size == 0 ? 1 : count_changes();
        if (!start()) return std::nullopt;
        return count;
    }

private:
    std::size_t count_changes() const {
        std::size_t count = 0;
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
            if (same_name({entry->FileName, entry->FileNameLength / sizeof(wchar_t)}, name_)) ++count;
            if (entry->NextEntryOffset == 0) return count;
            offset += entry->NextEntryOffset;
        }
    }

    UniqueHandle folder_;
    std::wstring name_;
    UniqueHandle done_;
    OVERLAPPED overlapped_{};
    bool reading_ = false;
    alignas(DWORD) char buffer_[16 * 1024];
};

// What the watching thread has seen, handed over on the runtime's thread only.
struct Notices {
    explicit Notices(const asio::any_io_executor& executor) : wake(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::deque<WatchNotice> pending;
};

// Watches the folders of the path and of the file it finally names (a handle on the file itself
// would block editors from replacing it), on a thread of its own; the notifications are
// filtered to the file's names, and the path is resolved anew after each one and every second.
class FolderWatcher final : public FileWatcher {
public:
    FolderWatcher(const asio::any_io_executor& executor, std::filesystem::path path)
        : executor_(executor),
          path_(std::move(path)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          notices_(std::make_shared<Notices>(executor)) {}

    ~FolderWatcher() override {
        SetEvent(stop_.get());
        if (thread_.joinable()) thread_.join();
    }

    // Sets up the watches; fails when the folder of the file cannot be watched.
    Result<void> start() {
        resolution_ = resolve(path_);
        if (const auto lost = arm()) return fail(lost->reason);
        thread_ = std::thread([this] { watch(); });
        return {};
    }

    asio::awaitable<Result<WatchNotice>> next_notice() override {
        for (;;) {
            if (!notices_->pending.empty()) {
                WatchNotice notice = std::move(notices_->pending.front());
                notices_->pending.pop_front();
                co_return notice;
            }
            notices_->wake.expires_at(asio::steady_timer::time_point::max());
            asio::error_code ignored;
            co_await notices_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

private:
    struct Lost {
        std::string reason;
        bool gone = false;  // rather than present but not watchable
    };

    // Watches every place of the resolution; tells why when the file's own folder cannot be
    // watched. The path's own folder only shows the way when a link leads elsewhere.
    std::optional<Lost> arm() {
        watches_.clear();
        const auto& places = resolution_.places;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const bool needed = i + 1 == places.size();
            UniqueHandle folder(CreateFileW(places[i].folder.c_str(), FILE_LIST_DIRECTORY,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
            DWORD error = GetLastError();
            if (folder.valid()) {
                auto watch = std::make_unique<FolderWatch>(std::move(folder), places[i].name);
                if (watch->start()) {
                    watches_.push_back(std::move(watch));
                    continue;
                }
                error = GetLastError();
            }
            if (!needed) continue;
            const std::string name = narrow(places[i].folder);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return Lost{gone_folder_reason(name), true};
            return Lost{unwatchable_folder_reason(name, win32_error_text(error)), false};
        }
        return std::nullopt;
    }

    // On the watching thread until the stop event.
    void watch() {
        for (;;) {
            std::vector<HANDLE> events{stop_.get()};
            for (const auto& watch : watches_) events.push_back(watch->done());
            const DWORD woken =
                WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, poll_interval_ms);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) return;
            std::size_t changes = 0;
            bool broken = false;
            for (const auto& watch : watches_) {
                const auto taken = watch->take_changes();
                if (taken) changes += *taken;
                broken = broken || !taken;
            }
            re_resolve(changes, broken);
        }
    }

    // Follows the path to what it names now. A change is reported for each notification of the
    // file's names, and whenever the path has come to name another file or none.
    void re_resolve(std::size_t changes, bool broken) {
        Resolution now = resolve(path_);
        std::vector<WatchNotice> notices;
        // The watches stay while the folders do: one set up anew could miss a change meanwhile.
        const bool rearm = broken || lost_ || now.places != resolution_.places;
        const auto before = std::exchange(resolution_, std::move(now));
        if (rearm) {
            const bool was_lost = lost_;
            const auto lost = arm();
            lost_ = lost.has_value();
            if (lost && !was_lost) {
                notices.emplace_back(WatchLost{lost->gone ? lost->reason : polled_reason(lost->reason)});
            }
        }
        if (changes == 0 && resolution_.file != before.file) changes = 1;
        notices.insert(notices.end(), changes, FileChanged{});
        if (!notices.empty()) hand_over(std::move(notices));
    }

    void hand_over(std::vector<WatchNotice> notices) {
        asio::post(executor_, [weak = std::weak_ptr(notices_), notices = std::move(notices)]() mutable {
            const auto alive = weak.lock();
            if (!alive) return;
            for (auto& notice : notices) alive->pending.push_back(std::move(notice));
            alive->wake.cancel();
        });
    }

    asio::any_io_executor executor_;
    std::filesystem::path path_;
    UniqueHandle stop_;
    std::shared_ptr<Notices> notices_;
    // Used by the watching thread alone once it runs.
    Resolution resolution_;
    std::vector<std::unique_ptr<FolderWatch>> watches_;
    bool lost_ = false;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::watch(const asio::any_io_executor& executor,
                                                        const std::string& path) {
    const std::filesystem::path file(widen(path));
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(win32_error_text(GetLastError()));
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(file, failed);
    auto watcher = std::make_unique<FolderWatcher>(executor, failed ? file : absolute);
    if (auto started = watcher->start(); !started) return std::unexpected(started.error());
    return watcher;
}

}  // namespace corvantis::platform
