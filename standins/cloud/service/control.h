#pragma once
// The control endpoints under "/__control/": faults, settings, accounts, the offer and its
// signature, changed by tests while the service runs. They are neither logged nor faulted.
#include <filesystem>
#include <functional>

#include "exchange.h"
#include "faults.h"
#include "request_log.h"

namespace tolva::cloud {

struct ControlDeps {
    Faults& faults;
    RequestLog& log;
    std::filesystem::path caFile;
};

void AddControlRoutes(Router& router, ControlDeps& deps);

}  // namespace tolva::cloud
