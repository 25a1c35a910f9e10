// Unit tests for the Discogs run lock: one holder at a time, renewal by the holder only, and the
// lease that frees the lock of a window that went away without releasing it.
#include "online/run_lock.h"

#include <gtest/gtest.h>

namespace {

// The lock is process-wide; every test starts far from the times of the others and ends free.
class RunLockTest : public testing::Test {
protected:
    static inline int64_t base = 1'000'000'000;
    int64_t t0 = 0;
    void SetUp() override {
        base += 10 * run_lock_lease_ms;
        t0 = base;
    }
    void TearDown() override {
        (void)run_lock_release("a", t0);
        (void)run_lock_release("b", t0);
    }
};

TEST_F(RunLockTest, OneHolderAtATimeUntilItReleases) {
    EXPECT_EQ(run_lock_take("a", t0), run_lock_result::taken);
    EXPECT_TRUE(run_lock_active_at(t0 + 1));
    EXPECT_EQ(run_lock_take("b", t0 + 1), run_lock_result::refused);
    EXPECT_EQ(run_lock_renew("b", t0 + 2), run_lock_result::refused);
    // A stranger's release changes nothing.
    (void)run_lock_release("b", t0 + 3);
    EXPECT_TRUE(run_lock_active_at(t0 + 3));
    (void)run_lock_release("a", t0 + 4);
    EXPECT_FALSE(run_lock_active_at(t0 + 4));
    EXPECT_EQ(run_lock_take("b", t0 + 5), run_lock_result::taken);
}

TEST_F(RunLockTest, RenewingKeepsTheLeaseAndASilentHolderLosesIt) {
    ASSERT_EQ(run_lock_take("a", t0), run_lock_result::taken);
    EXPECT_EQ(run_lock_renew("a", t0 + run_lock_lease_ms - 1), run_lock_result::renewed);
    EXPECT_TRUE(run_lock_active_at(t0 + run_lock_lease_ms + 10));
    EXPECT_EQ(run_lock_take("b", t0 + run_lock_lease_ms + 10), run_lock_result::refused);
    const int64_t silent = t0 + 2 * run_lock_lease_ms;
    EXPECT_FALSE(run_lock_active_at(silent));
    EXPECT_EQ(run_lock_take("b", silent), run_lock_result::taken);
    // The old holder comes back too late: the lock is someone else's now.
    EXPECT_EQ(run_lock_renew("a", silent + 1), run_lock_result::refused);
}

}  // namespace
