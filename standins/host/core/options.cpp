/*
 * Turns the host's command-line words into HostOptions, reading each option together with the word
 * after it, except --help or -h, which stand alone. The first bad option stops parsing: the reason
 * goes to *error when it is non-null, and the result is std::nullopt. Repeatable options append to
 * their lists, while a repeated single-valued option keeps its last value.
 */
#include "options.h"

#include <tolva/platform/message_box.h>
#include <tolva/platform/text.h>

namespace tolva::host {

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                            std::string* error) {
    auto fail = [&](std::string why) -> std::optional<HostOptions> {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        // An option with no word after it fails here: an unpaired "--load" at the end reports
        // "--load needs a value", and a stray "foo" reports "unexpected foo".
        if (i + 1 >= args.size()) {
            return fail(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unexpected " + arg);
        }
        // The pre-increment consumes the value, so the next pass starts at the following option. A
        // stray word followed by another word is therefore taken as an option and ends in "unknown
        // option".
        const std::string& value = args[++i];
        if (arg == "--support") {
            options.support.emplace_back(value);
        } else if (arg == "--load") {
            options.modules.emplace_back(value);
        } else if (arg == "--script") {
            options.script = value;
        } else if (arg == "--answer") {
            const auto answer = platform::ParseMessageBoxAnswer(value);
            if (!answer) {
                return fail("--answer takes ok, cancel or retry, not " + value);
            }
            options.defaultAnswer = *answer;
        } else if (arg == "--answers") {
            std::string bad;
            auto answers = platform::ParseMessageBoxAnswers(value, &bad);
            if (!answers) {
                return fail("--answers takes ok, cancel and retry, not " + bad);
            }
            options.answers = std::move(*answers);
        } else if (arg == "--web-form") {
            std::size_t start = 0;
            while (start < value.size()) {
                // Taking the minimum with the size turns a missing comma (npos) into the end of
                // the value, so the last pair runs to the end.
                const std::size_t comma = std::min(value.find(',', start), value.size());
                const std::string pair = value.substr(start, comma - start);
                const std::size_t equals = pair.find('=');
                // "user=a,pw=" yields (user, a) and (pw, ""): an empty value is accepted, but an
                // empty name or an empty piece between commas fails.
                if (equals == std::string::npos || equals == 0) {
                    return fail("--web-form takes name=value pairs, not " + pair);
                }
                options.webForm.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
                start = comma + 1;
            }
        } else if (arg == "--qt-log") {
            options.qtLog = value;
        } else if (arg == "--close-dialog") {
            const std::size_t equals = value.find('=');
            if (value.empty() || equals == 0) {
                return fail("--close-dialog takes a dialog title, optionally =PNG");
            }
            // "Options=shot.png" gives the title Options and the picture shot.png. A bare
            // "Options" gives an empty picture path, which means the dialog is not pictured.
            options.closeDialogs.emplace_back(
                value.substr(0, equals),
                equals == std::string::npos ? std::string() : value.substr(equals + 1));
        } else if (arg == "--drive-dialog") {
            const std::size_t equals = value.find('=');
            // Both parts must be non-empty: "=steps", "Title" and "Title=" all fail.
            if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
                return fail("--drive-dialog takes a dialog title and a step file: TITLE=FILE");
            }
            options.driveDialogs.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            return fail("unknown option " + arg);
        }
    }
    return options;
}

}  // namespace tolva::host
