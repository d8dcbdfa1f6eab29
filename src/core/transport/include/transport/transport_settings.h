#pragma once
// Process-wide settings of every transfer: trusted certificates, stall and time limits, and the
// stop signal that long transfers poll.
#include <cstddef>
#include <string>
#include <thread>

namespace tolva {

class StopSignal;

struct TransportSettings {
    // PEM file of the certificate authorities to trust; empty: the system's store.
    std::string caFile;
    // A transfer slower than lowSpeedLimit bytes/s for lowSpeedTime seconds fails (stalls).
    long lowSpeedLimit = 1024;
    long lowSpeedTime = 30;
    // Overall limit of a short form or field post, in milliseconds.
    long formTimeoutMs = 120000;
    // Every request made on the UI thread (the host's main thread) ends within this limit, so
    // that a server that trickles its answer cannot freeze the host. The default id: none.
    std::thread::id uiThread;
    long uiRequestTimeoutMs = 10000;
    // Answers of form posts beyond this are refused.
    std::size_t maxAnswerBytes = std::size_t{4} << 20;
};

void SetTransportSettings(const TransportSettings& settings);
[[nodiscard]] TransportSettings GetTransportSettings();
void SetTransportCaFile(const std::string& file);

// The signal asked by IsTransportStopping (the task manager's); null (the default) never stops.
void SetTransportStopSignal(StopSignal* signal);
[[nodiscard]] bool IsTransportStopping();
// At unload: every transfer from now on is told to stop (until a stop signal is set again).
void StopTransportsForGood();

}  // namespace tolva
