// tolva-cloud: the stand-in cloud service on loopback. Stops cleanly on SIGINT and SIGTERM.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include "service/package_signing.h"
#include "service/service.h"

// Returns 0 after printing usage when help was asked for, 2 after a usage error, 1 when an action
// fails, and 0 after a clean stop.
int main(int argc, char** argv) {
    using tolva::cloud::ServiceOptions;
    ServiceOptions options;
    bool seedOnly = false;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!tolva::cloud::ParseOptions(args, options, seedOnly, error)) {
        // ParseOptions reports a help request as the error text "help". It is answered with the
        // usage on stdout and exit 0, unlike real errors, which print the usage on stderr and exit
        // 2.
        if (error == "help") {
            std::cout << tolva::cloud::Usage();
            return 0;
        }
        std::cerr << "tolva-cloud: " << error << "\n" << tolva::cloud::Usage();
        return 2;
    }
    // Printing the package key and seeding the data directory each end the process before any
    // signal is blocked or any server is started.
    if (options.printPackageKey) {
        const auto key = tolva::cloud::EnsurePackageKey(options.dataDir, &error);
        if (!key) {
            std::cerr << "tolva-cloud: " << error << "\n";
            return 1;
        }
        std::cout << tolva::minisign::PublicKeyLine(tolva::minisign::PublicHalf(*key)) << "\n";
        return 0;
    }
    if (seedOnly) {
        if (!tolva::cloud::SeedDataDir(options, &error)) {
            std::cerr << "tolva-cloud: " << error << "\n";
            return 1;
        }
        std::cout << "seeded " << options.dataDir.string() << "\n";
        return 0;
    }

    // The signals are taken by this thread alone; the service's threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the Service starts, so a SIGINT or SIGTERM arriving at any later moment stays
    // pending until sigwait takes it, instead of ending the process by its default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tolva::cloud::Service service(options);
    if (!service.Start(&error)) {
        std::cerr << "tolva-cloud: " << error << "\n";
        return 1;
    }
    std::cout << "listening on " << service.BaseUrl() << std::endl;
    if (!service.CaFile().empty()) {
        std::cout << "CA certificate: " << service.CaFile().string() << std::endl;
    }
    int received = 0;
    // sigwait stores the number of whichever of the two signals arrived, and Stop then runs on
    // this thread.
    sigwait(&signals, &received);
    std::cout << "stopping (signal " << received << ")" << std::endl;
    service.Stop();
    return 0;
}
