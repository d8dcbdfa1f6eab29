#pragma once
// What the update command and its download dialog say and show, without a toolkit.
#include <cstdint>
#include <string>

#include "models/upgrade_info.h"

namespace tolva::update_ui {

inline constexpr const char* kDialogTitle = "检查更新";
inline constexpr const char* kDownloadNow = "立即下载";
inline constexpr const char* kDownloadInBackground = "后台下载";
inline constexpr const char* kNoUpdate = "未发现更新版本!";
inline constexpr const char* kDownloadFailed =
    "下载新版本失败!请稍后再试，或前往Tolva官网下载最新版本安装包。";

// "发现新版本！版本号：%s，测试版" for a test version, else "...，正式版".
[[nodiscard]] std::string OfferText(const UpgradeInfo& info);
// "新版本(%s)已下载完成，下次重启软件时将自动更新!".
[[nodiscard]] std::string DownloadedText(const std::string& version);
// done × 100 / total in whole percent, 0 while the total is unknown; never above 100.
[[nodiscard]] int ProgressPercent(std::int64_t done, std::int64_t total);
// The dialog's last word once its download ended: downloaded (with the offered version) or
// failed.
[[nodiscard]] std::string FinalText(bool finished, const std::string& version);

}  // namespace tolva::update_ui
