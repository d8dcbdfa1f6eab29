/*
 * Builds the three parts in member order: the browser first, since the reports and commands take
 * it and its services.
 */
#include "ui/drive_model/drive_model.h"

namespace tolva::drive {

CloudDriveModel::CloudDriveModel(CCloudMgr& mgr, DriveView& view, DriveServices services)
    : browser_(mgr, view, std::move(services)),
      reports_(browser_, view),
      commands_(mgr, view, browser_.Services(), browser_, reports_) {}

}  // namespace tolva::drive
