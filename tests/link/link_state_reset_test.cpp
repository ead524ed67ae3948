/*
 * Sets several pieces of recorder link state: the log service factory, the reachability of one
 * host, and both bandwidth limits. It then checks that recorder_link::ResetForTests clears each of
 * them, so none of them is still in effect afterwards.
 */
#include "link/bandwidth_limiter.h"
#include "link/log_service.h"
#include "link/reset_for_tests.h"
#include "link/vfs_remote.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class SilentLogService : public ILogService {
public:
    // Accepts and drops every line with a zero result.
    HRESULT Write(LPCSTR, LONG, LPCSTR, LPCSTR, LONG, LPCSTR, LPCSTR, BOOL) override { return 0; }
    HRESULT SetSource(LPCSTR) override { return 0; }
};

TEST(LinkStateResetTest, RecorderLinkStateIsForgotten)
{
    SetLogServiceFactory([] { return std::make_unique<SilentLogService>(); });
    vfs_remote::SetHostReachable("dvr9", TRUE);
    SetSendBandwidthLimit(1000);
    SetReceiveBandwidthLimit(1000);

    recorder_link::ResetForTests();

    CLogServiceHolder holder;
    // False shows that the factory set above was cleared by the reset.
    EXPECT_FALSE(LogServiceConnect(holder, "x"));
    EXPECT_FALSE(vfs_remote::IsHostReachable("dvr9", FALSE));
    EXPECT_FALSE(GetSendLimiter().IsActive());
    EXPECT_FALSE(GetReceiveLimiter().IsActive());
}

} // namespace
