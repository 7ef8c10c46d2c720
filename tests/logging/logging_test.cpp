#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "logging/line_formatter.hpp"
#include "logging/rolling_file_sink.hpp"

namespace corvantis::logging {
namespace {

namespace fs = std::filesystem;

class RollingFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvantis-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A logger whose lines are the bare message, so sizes are exact.
    std::shared_ptr<spdlog::logger> open_logger(std::uint64_t limit = RollingFileSink::default_limit) {
        auto sink = RollingFileSink::open(log_file(), archive(), limit);
        EXPECT_TRUE(sink.has_value());
        (*sink)->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
        return std::make_shared<spdlog::logger>("test", *sink);
    }

    fs::path log_file() const { return dir_ / "nested" / "corvantis.log"; }
    fs::path archive() const { return dir_ / "nested" / "corvantis1.log.old"; }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(RollingFileSinkTest, CreatesTheFolderAndAppendsToAnExistingFile) {
    open_logger()->info("first");
    open_logger()->info("second");
    EXPECT_EQ(read(log_file()), "firstsecond");
}

TEST_F(RollingFileSinkTest, RollsOnlyAfterTheWriteThatPassesTheLimit) {
    fs::create_directories(log_file().parent_path());
    std::ofstream(log_file(), std::ios::binary) << std::string(9'999'990, 'x');
    auto logger = open_logger();

    logger->info("0123456789");  // exactly 10000000 bytes: stays
    EXPECT_EQ(fs::file_size(log_file()), 10'000'000u);
    EXPECT_FALSE(fs::exists(archive()));

    logger->info("!");  // 10000001: written, then rolled
    EXPECT_EQ(fs::file_size(archive()), 10'000'001u);
    EXPECT_EQ(fs::file_size(log_file()), 0u);

    logger->info("next");
    EXPECT_EQ(read(log_file()), "next");
}

TEST_F(RollingFileSinkTest, ReplacesThePreviousArchive) {
    auto logger = open_logger(5);
    logger->info("aaaaaa");
    logger->info("bbbbbb");
    EXPECT_EQ(read(archive()), "bbbbbb");
    EXPECT_EQ(read(log_file()), "");
}

TEST_F(RollingFileSinkTest, FailedRollOverKeepsAppendingAndRetries) {
    auto logger = open_logger(5);
    fs::create_directories(archive() / "blocker");  // a non-empty folder cannot be replaced by a file
    logger->info("aaaaaa");
    logger->info("bb");
    EXPECT_EQ(read(log_file()), "aaaaaabb");
    fs::remove_all(archive());
    logger->info("c");
    EXPECT_EQ(read(archive()), "aaaaaabbc");
    EXPECT_EQ(read(log_file()), "");
}

TEST_F(RollingFileSinkTest, UnopenableFileIsAnError) {
    fs::create_directories(log_file());  // a folder where the file should be
    auto sink = RollingFileSink::open(log_file(), archive());
    ASSERT_FALSE(sink.has_value());
    EXPECT_NE(sink.error().text.find("Is a directory (os error 21)"), std::string::npos) << sink.error().text;
}

std::string format_line(std::chrono::nanoseconds since_epoch, spdlog::level::level_enum level) {
    const spdlog::log_clock::time_point time(std::chrono::duration_cast<spdlog::log_clock::duration>(since_epoch));
    spdlog::details::log_msg msg(time, spdlog::source_loc{}, "corvantis::app", level, "Updating zeldefs");
    spdlog::memory_buf_t out;
    LineFormatter().format(msg, out);
    return {out.data(), out.size()};
}

TEST(LineFormatterTest, WritesTheFewestFractionDigitsOffsetLevelTargetAndCrLf) {
    using namespace std::chrono;
    const struct {
        nanoseconds fraction;
        std::string expected;
    } cases[] = {
        {nanoseconds(0), ""},
        {milliseconds(123), ".123"},
        {microseconds(123456), ".123456"},
        {nanoseconds(123456700), ".123456700"},
        {nanoseconds(100), ".000000100"},
    };
    const auto base = seconds(1723464185);
    for (const auto& c : cases) {
        const std::string line = format_line(base + c.fraction, spdlog::level::info);
        const std::regex pattern("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d" +
                                 std::regex_replace(c.expected, std::regex("\\."), "\\.") +
                                 "[+-]\\d\\d:\\d\\d INFO corvantis::app - Updating zeldefs\r\n");
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    }
    EXPECT_NE(format_line(base, spdlog::level::err).find(" ERROR corvantis::app - "), std::string::npos);
    EXPECT_NE(format_line(base, spdlog::level::warn).find(" WARN corvantis::app - "), std::string::npos);
}

TEST(LineFormatterTest, UsesTheLocalOffset) {
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
    // 2024-08-12T12:03:05Z is 14:03:05 in summer time.
    EXPECT_EQ(format_line(std::chrono::seconds(1723464185), spdlog::level::info).substr(0, 25),
              "2024-08-12T14:03:05+02:00");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(format_line(std::chrono::seconds(1723464185), spdlog::level::info).substr(0, 25),
              "2024-08-12T12:03:05+00:00");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace corvantis::logging
