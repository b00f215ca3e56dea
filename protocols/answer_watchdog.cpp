#include "protocols/answer_watchdog.h"

#include "protocols/bgapi.h"

namespace kx {

BgapiTraffic bgapiTraffic() {
    // The unanswered count first (acquire): a command it counts, and the
    // answer the reader sent that command on, are then in the other two.
    BgapiTraffic t{};
    t.unanswered = bgapiUnansweredCommands();
    t.answered = bgapiAnswersReceived();
    t.sent = bgapiCommandsSent();
    return t;
}

void AnswerWatchdog::observe(float now, const BgapiTraffic& traffic, bool watching) {
    if (seen_ && watching && traffic.sent == sent_ && traffic.answered == answered_ && !(now < since_))
        return;
    seen_ = true;
    since_ = now;
    sent_ = traffic.sent;
    answered_ = traffic.answered;
}

bool AnswerWatchdog::overdue(float now, const BgapiTraffic& traffic, bool watching) const {
    if (!seen_ || !watching || traffic.unanswered <= 0) return false;
    if (traffic.sent != sent_ || traffic.answered != answered_) return false;  // moved since: not yet stamped
    return now - kAnswerLimit > since_;
}

}  // namespace kx
