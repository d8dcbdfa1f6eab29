#pragma once
// ShellExecuteW "open" of an address or a document, behind an interface tests replace.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolva::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // True when the opening program could be started (not whether it succeeded).
    virtual bool OpenUrl(const std::string& url) = 0;
    virtual bool OpenDocument(const std::filesystem::path& path) = 0;
};

// Starts `xdg-open` (found on PATH) with the one argument and does not wait for it; the child
// is reaped in the background. Only http and https addresses are opened; one with a query (it
// may carry a token) goes through a page of the user's own that sends the browser on, so that
// no token appears on a command line.
class XdgOpener final : public Opener {
public:
    explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool OpenUrl(const std::string& url) override;
    bool OpenDocument(const std::filesystem::path& path) override;

private:
    std::string program_;
};

// ShellExecuteW "open" of a program: starts it with the arguments and does not wait for it (it
// is left to run on its own, whatever happens to this process). False when it is not an
// executable file or could not be started.
bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// Process-wide opener; an XdgOpener until replaced. Returns the previous one.
std::shared_ptr<Opener> SetOpener(std::shared_ptr<Opener> opener);
[[nodiscard]] std::shared_ptr<Opener> GetOpener();

}  // namespace tolva::platform
