#pragma once

#include <functional>
#include <optional>

// The credit refreshes while the account service is down: the caller keeps showing the last
// credit, the log gets the first failure of the outage and not one line per refresh, and the
// service's return is noted once. One refresh at a time (one owner, one thread at a time).
class CreditRefreshOutage
{
public:
    // Runs one credit query (which throws Exception when the service fails). The credit, or
    // nothing when the query failed.
    std::optional<double> refresh(const std::function<double()>& query);

    bool isDown() const { return m_down; }

private:
    bool m_down = false;
};
