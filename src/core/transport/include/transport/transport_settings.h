#pragma once
// Process-wide settings of every transfer: trusted certificates, stall and time limits, and the
// stop signal that long transfers poll.
#include <string>

namespace tolva {

class StopSignal;

struct TransportSettings {
    // PEM file of the certificate authorities to trust; empty: the system's store.
    std::string caFile;
    // A transfer slower than lowSpeedLimit bytes/s for lowSpeedTime seconds fails (stalls).
    long lowSpeedLimit = 1;
    long lowSpeedTime = 60;
    // Overall limit of a short form or field post, in milliseconds.
    long formTimeoutMs = 120000;
};

void SetTransportSettings(const TransportSettings& settings);
[[nodiscard]] TransportSettings GetTransportSettings();
void SetTransportCaFile(const std::string& file);

// The signal asked by IsTransportStopping (the task manager's); null (the default) never stops.
void SetTransportStopSignal(StopSignal* signal);
[[nodiscard]] bool IsTransportStopping();

}  // namespace tolva
