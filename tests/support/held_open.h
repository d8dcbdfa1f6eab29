#pragma once
// A child process that keeps a file open until the holder goes away: another program using it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tolva::testing_support {

class HeldOpenElsewhere {
public:
    explicit HeldOpenElsewhere(const std::filesystem::path& path) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        // Close-on-exec: a program the test starts later must not keep the holder alive.
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char status = fd >= 0 ? '1' : '0';
            static_cast<void>(::write(ready[1], &status, 1));
            char byte = 0;
            // Returns when the parent closes its end.
            static_cast<void>(::read(release[0], &byte, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = '0';
        opened_ = pid_ > 0 && ::read(ready[0], &status, 1) == 1 && status == '1';
        ::close(ready[0]);
    }
    HeldOpenElsewhere(const HeldOpenElsewhere&) = delete;
    HeldOpenElsewhere& operator=(const HeldOpenElsewhere&) = delete;
    ~HeldOpenElsewhere() { Release(); }

    [[nodiscard]] bool Opened() const { return opened_; }
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            static_cast<void>(::waitpid(pid_, &status, 0));
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

}  // namespace tolva::testing_support
