#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "support/error.hpp"

namespace corvantis::logging {

// Appends to `corvantis.log`; after the write that takes it past the limit it rolls:
// corvantis.log -> corvantis1.log.old (replacing the old archive), then a fresh corvantis.log.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uint64_t default_limit = 10'000'000;

    static Result<std::shared_ptr<RollingFileSink>> open(const std::filesystem::path& file,
                                                         const std::filesystem::path& archive,
                                                         std::uint64_t limit = default_limit);
    ~RollingFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit);
    bool reopen();
    void roll_over();

    std::filesystem::path file_path_;
    std::filesystem::path archive_path_;
    std::uint64_t limit_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;  // counted ourselves: buffered bytes are not visible to fstat
};

}  // namespace corvantis::logging
