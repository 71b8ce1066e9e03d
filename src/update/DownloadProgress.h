// The download window's texts: time left, sizes with their units, the progress and finish lines.
// Kept here so the window only shows them and the CLI prints the same.
#pragma once

#include <cstdint>
#include <string>

namespace kav::update {

// "%d 时 " (hours > 0) + "%d 分 " (minutes > 0) + "%d 秒".
std::string TimeLeftText(double secondsLeft);

// Unit of BYTES: above 1073741824 "GB", above 1048576 "MB", above 1024 "KB", else "B"; *divisor
// gets the matching power of 1024.
const char* SizeUnit(double bytes, double* divisor);

// "<c FDF98C><f 26>  %d</f><f 14> %%</f></c>" with the whole part of PERCENT.
std::string PercentMarkup(double percent);

// One report of the download, as the window shows it.
struct DownloadReport {
    enum Kind { Progress = 0, Finished = 1, Failed = 2 };
    Kind kind = Progress;
    double totalBytes = 0;
    double doneBytes = 0;
    double bytesPerSecond = 0;
    double secondsLeft = 0;
    double percent = 0;
    std::string tip;  // label_tip
    unsigned tipColor = 0;
};

// Keeps the total-size text between progress reports for the finish line.
class CDownloadProgressText {
public:
    // Fills *REPORT from one progress call; false (nothing to show) while the speed is not above 0.
    bool Progress(double total, double done, double speed, double secondsLeft, double percent, DownloadReport* report);
    // "完成 %s — %s" with the total-size text (of TOTAL_BYTES when above 0, else the last
    // progress report's) and the local time NOW ("%Y-%m-%d %H:%M:%S").
    DownloadReport Finished(int64_t now, double totalBytes = 0);
    static DownloadReport Failed(const std::string& text);
    const std::string& totalText() const { return m_totalText; }

private:
    std::string m_totalText;
};

}  // namespace kav::update
