#include "restapi/name_lookup.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/net/host_lookup.hpp"

namespace corvantis::restapi {
namespace {

constexpr auto answer_kept = std::chrono::seconds(60);

// "127.0.0.1,[::1]"
std::string resolve_list(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
    std::string list;
    for (const auto& endpoint : endpoints) {
        if (!list.empty()) list += ',';
        const auto address = endpoint.address();
        if (address.is_v6()) list += '[';
        list += address.to_string();
        if (address.is_v6()) list += ']';
    }
    return list;
}

}  // namespace

// Shared by the caller and the thread that looks up, which may outlive the call.
struct NameLookup::Job {
    std::mutex mutex;
    std::condition_variable changed;
    std::string host;
    std::optional<std::expected<std::string, std::string>> result;
    bool woken = false;  // by a stop request
};

NameLookup::NameLookup(platform::StopRequest& stop) : stop_(stop) {}

NameLookup::~NameLookup() = default;

namespace {

std::string still_running(const std::string& host) {
    return "the look-up of " + host + " that an earlier call gave up on has not ended yet";
}

}  // namespace

std::shared_ptr<NameLookup::Job> NameLookup::start(const std::string& host) {
    auto job = std::make_shared<Job>();
    job->host = host;
    std::thread([job] {
        auto found = platform::look_up_host(job->host);
        std::lock_guard lock(job->mutex);
        if (!found) {
            job->result = std::unexpected(found.error().text);
        } else if (found->empty()) {
            job->result = std::unexpected(std::string("no address"));
        } else {
            job->result = resolve_list(*found);
        }
        job->changed.notify_all();
    }).detach();
    return job;
}

// A look-up is started only when no earlier one is still running: a call that comes while one
// runs waits for that one, within its own time, so that it ends as soon as the name server
// answers again, and no second thread is left behind.
std::expected<std::string, std::string> NameLookup::addresses(const std::string& host, Clock::time_point deadline) {
    if (kept_ && kept_->host == host && Clock::now() < kept_->until) return kept_->addresses;
    std::shared_ptr<Job> job = std::exchange(running_, nullptr);
    if (job) {
        std::lock_guard lock(job->mutex);
        if (job->result) job.reset();  // ended since: a fresh look-up answers for now
    }
    if (job && job->host != host) {
        running_ = job;
        return std::unexpected(still_running(job->host));
    }
    const bool earlier = job != nullptr;
    if (!earlier) job = start(host);

    const auto waker = stop_.add_waker([job] {
        std::lock_guard lock(job->mutex);
        job->woken = true;
        job->changed.notify_all();
    });
    std::unique_lock lock(job->mutex);
    job->changed.wait_until(lock, deadline, [&] { return job->result || job->woken || stop_.requested(); });
    auto result = job->result;
    lock.unlock();
    stop_.remove_waker(waker);

    if (!result) {
        running_ = job;
        if (stop_.requested()) return std::unexpected(std::string(platform::stopped_text));
        if (earlier) return std::unexpected(still_running(host));
        return std::unexpected("Resolving timed out: " + host + " had no answer within the call's time");
    }
    if (*result) kept_ = Answer{host, **result, Clock::now() + answer_kept};
    return *result;
}

}  // namespace corvantis::restapi
