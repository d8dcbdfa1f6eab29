/*
 * Builds the dialog's visible texts from the offer and the download outcome, and turns byte counts
 * into a whole percentage kept within 0..100.
 */
#include "ui/update_model/update_rules.h"

#include <algorithm>
#include <limits>

namespace tolva::update_ui {

std::string OfferText(const UpgradeInfo& info) {
    return "发现新版本！版本号：" + info.latestVersion + (info.beta != 0 ? "，测试版" : "，正式版");
}

std::string DownloadedText(const std::string& version) {
    return "新版本(" + version + ")已下载完成，下次重启软件时将自动更新!";
}

int ProgressPercent(std::int64_t done, std::int64_t total) {
    // An unknown or non-positive total, or nothing done yet, gives 0. Reaching or passing the
    // total gives 100.
    if (total <= 0 || done <= 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    // A count too large for the product is divided first.
    const std::int64_t percent = done <= std::numeric_limits<std::int64_t>::max() / 100
                                     ? done * 100 / total
                                     : done / (total / 100);
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::string FinalText(bool finished, const std::string& version) {
    return finished ? DownloadedText(version) : kDownloadFailed;
}

}  // namespace tolva::update_ui
