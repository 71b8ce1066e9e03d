/*
 * Turns download figures into the texts of the download window. Progress fills a report and keeps
 * the total-size text in m_totalText, and Finished reuses that text when it gets no total of its
 * own. Failed keeps no state.
 */
#include "update/DownloadProgress.h"

#include <cmath>

#include "common/Utils.h"
#include "update/UpdateTexts.h"

namespace kav::update {

std::string TimeLeftText(double secondsLeft) {
    // NaN and negatives become 0, and the cap keeps the hour count within int: 1e9 seconds is
    // 277777 hours.
    if (!(secondsLeft > 0)) secondsLeft = 0;
    if (secondsLeft > 1e9) secondsLeft = 1e9;
    int hours = static_cast<int>(secondsLeft / 3600);
    double rest = secondsLeft - hours * 3600.0;
    int minutes = static_cast<int>(rest / 60);
    int seconds = static_cast<int>(rest - minutes * 60.0);
    std::string s;
    if (hours > 0) AppendFormat(s, "%d 时 ", hours);
    if (minutes > 0) AppendFormat(s, "%d 分 ", minutes);
    // Seconds always appear: 3725 gives "1 时 2 分 5 秒", and 60 gives "1 分 0 秒".
    AppendFormat(s, "%d 秒", seconds);
    return s;
}

const char* SizeUnit(double bytes, double* divisor) {
    // The comparisons are strict, so exactly 1024 bytes stays in B, while 1536 gets KB with
    // divisor 1024 and shows as 1.50 KB.
    if (bytes > 1073741824.0) {
        *divisor = 1073741824.0;
        return "GB";
    }
    if (bytes > 1048576.0) {
        *divisor = 1048576.0;
        return "MB";
    }
    if (bytes > 1024.0) {
        *divisor = 1024.0;
        return "KB";
    }
    *divisor = 1.0;
    return "B";
}

std::string PercentMarkup(double percent) {
    std::string s;
    // The cast truncates, so 99.9 shows as 99.
    FormatString(s, kFmtPercentMarkup, static_cast<int>(percent));
    return s;
}

bool CDownloadProgressText::Progress(double total, double done, double speed, double secondsLeft, double percent,
                                     DownloadReport* report) {
    // Without a positive speed nothing is written, neither *report nor m_totalText.
    if (!(speed > 0)) return false;
    double totalDiv = 1, speedDiv = 1;
    const char* unit = SizeUnit(total, &totalDiv);
    const char* speedUnit = SizeUnit(speed, &speedDiv);
    FormatString(m_totalText, "%.2f %s", total / totalDiv, unit);
    report->kind = DownloadReport::Progress;
    report->totalBytes = total;
    report->doneBytes = done;
    report->bytesPerSecond = speed;
    report->secondsLeft = secondsLeft;
    report->percent = percent;
    // Done and total are both scaled by the total's unit, so they read alike; the speed has its
    // own unit.
    FormatString(report->tip, kFmtProgressTip, TimeLeftText(secondsLeft).c_str(), done / totalDiv, total / totalDiv,
                 unit, speed / speedDiv, speedUnit);
    report->tipColor = kColorTip;
    return true;
}

DownloadReport CDownloadProgressText::Finished(int64_t now, double totalBytes) {
    if (totalBytes > 0) {
        double div = 1;
        const char* unit = SizeUnit(totalBytes, &div);
        // Without a total, the last progress report's text is used, which is still empty if no
        // report ever had a positive speed.
        FormatString(m_totalText, "%.2f %s", totalBytes / div, unit);
    }
    DownloadReport r;
    r.totalBytes = totalBytes;
    r.doneBytes = totalBytes;
    r.kind = DownloadReport::Finished;
    r.percent = 100;
    FormatString(r.tip, kFmtFinishTip, m_totalText.c_str(), FormatTime(now, std::string("%Y-%m-%d %H:%M:%S")).c_str());
    r.tipColor = kColorTip;
    return r;
}

DownloadReport CDownloadProgressText::Failed(const std::string& text) {
    DownloadReport r;
    r.kind = DownloadReport::Failed;
    r.percent = 0;
    r.tip = text;
    r.tipColor = kColorFailure;
    return r;
}

}  // namespace kav::update
