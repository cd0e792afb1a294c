// The log line of a poll and the console's word on a failing log.
#include "present/readings_log.h"

#include "present/console_notices.h"
#include "present/reading_texts.h"

namespace qm4200 {

void ReadingsLog::readingsPolled(const PolledReadings& readings) {
    if (!logging_.load()) return;
    const std::string notice = logNoticeText(log_, log_.append(readingsLogLine(readings)));
    if (!notice.empty() && notices_) notices_(notice);
}

}  // namespace qm4200
