// The time left and speed of a running job: the estimate over a window of
// seconds, and the words the title and the tip put it in.
#include "res/resources.h"
#include "ui/JobEstimate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The interface's language for one test, put back afterwards.
class Language {
public:
    explicit Language(const char* lang) {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
    }
    ~Language() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(TimeLeft, InWordsAPersonUses) {
    InstallResources();
    struct Case {
        ULONGLONG seconds;
        const char* english;
        const char* japanese;
    };
    const Case cases[] = {
        {0, "less than a minute", "1 分未満"},
        {59, "less than a minute", "1 分未満"},
        {60, "1 min", "1 分"},
        {89, "1 min", "1 分"},
        {90, "2 min", "2 分"},
        {12 * 60 + 10, "12 min", "12 分"},
        {59 * 60 + 29, "59 min", "59 分"},
        {59 * 60 + 30, "1 h", "1 時間"},
        {65 * 60, "1 h 5 min", "1 時間 5 分"},
        {25 * 3600 + 60, "25 h 1 min", "25 時間 1 分"},
    };
    for (const Case& c : cases) {
        {
            Language language("en_US.UTF-8");
            EXPECT_EQ(FormatTimeLeft(c.seconds), c.english) << c.seconds << " s";
        }
        Language language("ja_JP.UTF-8");
        EXPECT_EQ(FormatTimeLeft(c.seconds), c.japanese) << c.seconds << " s";
    }
}

TEST(TimeLeft, TipTellsSpeedAndBytes) {
    InstallResources();
    Language language("en_US.UTF-8");
    EXPECT_EQ(FormatJobTip(true, 31234567.0, 1234567890, 32000000000), "31.2 MB/s · 1,234 of 32,000 MB");
    EXPECT_EQ(FormatJobTip(false, 0, 999999, 64000000), "0 of 64 MB");
    Language japanese("ja_JP.UTF-8");
    EXPECT_EQ(FormatJobTip(true, 2500000.0, 5000000, 64000000), "2.5 MB/s・5 / 64 MB");
}

TEST(TimeLeft, GroupsDigitsByThousands) {
    const std::pair<ULONGLONG, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {32000, "32,000"}, {1234567, "1,234,567"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(GroupedNumber(value), text);
}

// A card that does 1 MB in one second and 3 MB in the next, in turn: the
// estimate stays near the 2 MB/s it does on average, where one taken from
// the last second alone would swing between two thirds and twice the
// truth.
TEST(JobEstimateTest, SteadyOverAWindowOfSecondsAndQuietAtFirst) {
    constexpr ULONGLONG kMB = 1000000, kTotal = 600 * kMB;
    JobEstimate estimate;
    estimate.Start(1000, kTotal);
    ULONGLONG done = 0;
    for (ULONGLONG second = 1; done < kTotal; ++second) {
        done += (second % 2 ? 1 : 3) * kMB;
        if (done > kTotal) done = kTotal;
        const ULONGLONG now = 1000 + second * 1000;
        estimate.Sample(now, done, kTotal);
        ULONGLONG left = 0;
        double speed = 0;
        if (second * 1000 < JobEstimate::kQuietMs) {
            EXPECT_FALSE(estimate.SecondsLeft(&left)) << second;
            EXPECT_FALSE(estimate.Speed(&speed)) << second;
            continue;
        }
        ASSERT_TRUE(estimate.SecondsLeft(&left)) << second;
        ASSERT_TRUE(estimate.Speed(&speed));
        if (done < kTotal / 10) continue;
        const double truth = (double)(kTotal - done) / (2.0 * kMB);
        // The window holds one second more of one kind than of the other at
        // most: the speed is within a fifteenth of the average.
        EXPECT_NEAR(speed, 2.0 * kMB, 2.0 * kMB / 15 + 1) << second;
        EXPECT_NEAR((double)left, truth, truth * 0.1 + 1) << second;
    }
}

// A restore of a compressed image counts its size first and then writes
// from 0 against another total: the estimate starts again, quiet at first.
TEST(JobEstimateTest, ANewCountStartsAfresh) {
    JobEstimate estimate;
    estimate.Start(0, 1000);
    for (ULONGLONG s = 1; s <= 20; ++s) estimate.Sample(s * 1000, s * 10, 1000);
    ULONGLONG left = 0;
    ASSERT_TRUE(estimate.SecondsLeft(&left));
    EXPECT_EQ(left, 80u);
    estimate.Sample(21000, 0, 5000);
    EXPECT_FALSE(estimate.SecondsLeft(&left));
    for (ULONGLONG s = 22; s <= 25; ++s) estimate.Sample(s * 1000, (s - 21) * 100, 5000);
    EXPECT_FALSE(estimate.SecondsLeft(&left)) << "quiet for the new count's first seconds";
    for (ULONGLONG s = 26; s <= 30; ++s) estimate.Sample(s * 1000, (s - 21) * 100, 5000);
    ASSERT_TRUE(estimate.SecondsLeft(&left));
    EXPECT_EQ(left, (5000u - 900u) / 100u);
    // The job's own start stays where it was.
    EXPECT_EQ(estimate.Elapsed(30000), 30000u);
}

// Nothing moved in the window: no speed to tell, rather than a time
// without end.
TEST(JobEstimateTest, NoSpeedWhileNothingMoves) {
    JobEstimate estimate;
    estimate.Start(0, 1000);
    for (ULONGLONG s = 1; s <= 30; ++s) estimate.Sample(s * 1000, 0, 1000);
    ULONGLONG left = 0;
    EXPECT_FALSE(estimate.SecondsLeft(&left));
}

}  // namespace
