/*
 * Turns the tolva-cloud command line into a ServiceOptions value and supplies the matching help
 * text. ParseOptions walks the arguments once, left to right, and each flag overwrites one field
 * of the caller's options. Anything not given keeps the value the caller passed in, and a repeated
 * flag keeps its last value. Parsing stops at the first problem and leaves a message in `error`.
 * Only after the whole line is read does it check that --print-package-key came with --data.
 */
#include "options.h"

#include "text.h"

namespace tolva::cloud {

// The defaults in parentheses match the initial values of ServiceOptions: 64 threads, a 300-second
// token window and a 64 MiB large file.
std::string Usage() {
    return "usage: tolva-cloud [seed] [options]\n"
           "  seed                   fill the demo data set into the data folder and exit\n"
           "  --data DIR             data folder (database, contents, logs, certificates)\n"
           "  --port N               port on 127.0.0.1 (0: any free port)\n"
           "  --seed                 fill the demo data set first when the store is empty\n"
           "  --https KIND           serve https with the certificate valid|expired|wronghost\n"
           "  --tls-dir DIR          certificates (default DATA/tls; the CA is ca.pem there)\n"
           "  --threads N            worker threads (default 64)\n"
           "  --token-window S       accepted clock difference of server-list tokens (300)\n"
           "  --request-log FILE     request log (default DATA/requests.jsonl)\n"
           "  --log FILE             service log (default DATA/service.log)\n"
           "  --large-file-mib N     size of the demo data set's large file (64)\n"
           "  --upgrade-version V    offer version V of the update package\n"
           "  --upgrade-package FILE the package served for the offer\n"
           "  --upgrade-beta         mark the offer as a test version\n"
           "  --upgrade-forced       mark the offer as forced\n"
           "  --verbose              request lines on standard output too\n"
           "  --print-package-key    print the package-signing public key (made when missing)\n"
           "                         and exit; needs --data\n";
}

bool ParseOptions(const std::vector<std::string>& args, ServiceOptions& options, bool& seedOnly,
                  std::string& error) {
    // Reset first, so a value left over from an earlier parse cannot leak into this one; only a
    // leading "seed" sets it.
    seedOnly = false;
    bool dataGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        // Takes the following argument and advances i past it, so the loop never reads it as a
        // flag. At the end of the list it reports "<flag> needs a value": {"--data"} fails, while
        // {"--data","d"} gives "d" and leaves i at 1.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Reads the value as an integer no smaller than `min`. With min 1, "--threads 0" fails
        // with "--threads: not a valid number: 0"; with min 0, "--port 0" is accepted.
        auto number = [&](std::int64_t& out, std::int64_t min) {
            std::string text;
            if (!value(text)) {
                return false;
            }
            const auto n = ParseInt(text);
            if (!n || *n < min) {
                error = arg;
                error += ": not a valid number: ";
                error += text;
                return false;
            }
            out = *n;
            return true;
        };
        std::string text;
        std::int64_t n = 0;
        // The seed command counts only in first place; "seed" anywhere else falls through to the
        // unknown-argument branch. It also turns on seeding, so this run fills the data set.
        if (arg == "seed" && i == 0) {
            seedOnly = true;
            options.seed = true;
        } else if (arg == "--data") {
            if (!value(text)) {
                return false;
            }
            options.dataDir = text;
            // Remembered for the --print-package-key check after the loop; relying on the default
            // data folder does not count.
            dataGiven = true;
        } else if (arg == "--port") {
            if (!number(n, 0)) {
                return false;
            }
            options.port = static_cast<int>(n);
        } else if (arg == "--seed") {
            options.seed = true;
        } else if (arg == "--https") {
            if (!value(options.https)) {
                return false;
            }
            // value() has already stored the text, so options.https holds the rejected word when
            // this check fails.
            if (options.https != "valid" && options.https != "expired" &&
                options.https != "wronghost") {
                error = "--https: valid, expired or wronghost";
                return false;
            }
        } else if (arg == "--tls-dir") {
            if (!value(text)) {
                return false;
            }
            options.tlsDir = text;
        } else if (arg == "--threads") {
            if (!number(n, 1)) {
                return false;
            }
            options.threads = static_cast<int>(n);
        } else if (arg == "--token-window") {
            if (!number(n, 0)) {
                return false;
            }
            options.tokenWindowSeconds = static_cast<int>(n);
        } else if (arg == "--request-log") {
            if (!value(text)) {
                return false;
            }
            options.requestLog = text;
        } else if (arg == "--log") {
            if (!value(text)) {
                return false;
            }
            options.serviceLog = text;
        } else if (arg == "--large-file-mib") {
            if (!number(n, 0)) {
                return false;
            }
            // Mebibytes to bytes: 64 gives 67108864.
            options.seedLargeBytes = n * 1024 * 1024;
        } else if (arg == "--upgrade-version") {
            if (!value(options.upgradeVersion)) {
                return false;
            }
        } else if (arg == "--upgrade-package") {
            if (!value(text)) {
                return false;
            }
            options.upgradePackage = text;
        } else if (arg == "--upgrade-beta") {
            options.upgradeBeta = 1;
        } else if (arg == "--upgrade-forced") {
            options.upgradeForced = 1;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--print-package-key") {
            options.printPackageKey = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returned as a failure whose error text is just "help", so a caller can tell a help
            // request apart from a malformed line.
            error = "help";
            return false;
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    // Checked after the loop, so the two flags may come in either order.
    if (options.printPackageKey && !dataGiven) {
        error = "--print-package-key needs --data";
        return false;
    }
    return true;
}

}  // namespace tolva::cloud
