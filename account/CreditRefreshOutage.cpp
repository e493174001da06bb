#include "account/CreditRefreshOutage.h"

#include "app/Exception.h"
#include "app/Log.h"

#include <memory>

std::optional<double> CreditRefreshOutage::refresh(const std::function<double()>& query)
{
    try {
        // During an outage the repeated failure (the request's and the exception's lines) stays
        // out of the log; its first occurrence is there already.
        std::unique_ptr<LogThreadSilence> silence;
        if (m_down)
            silence = std::make_unique<LogThreadSilence>();
        const double credit = query();
        silence.reset();
        if (m_down) {
            m_down = false;
            logInfo(u"[CreditRefreshOutage::refresh] The account service answers again");
        }
        return credit;
    } catch (const Exception&) {
        // The exception has logged itself unless silenced: the outage's one line.
        m_down = true;
        return std::nullopt;
    }
}
