#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace test_support {

// For its life the process's descriptor `fd` (a standard stream) is the file `file`, made
// when missing: read from for 0, written (from its start) otherwise. Then it is put back.
class StreamInFile {
 public:
  StreamInFile(int fd, const std::filesystem::path& file) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    const int flags = fd_ == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_TRUNC;
    const int opened = ::open(file.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(opened, fd_);
    ::close(opened);
  }
  ~StreamInFile() {
    std::fflush(nullptr);
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  StreamInFile(const StreamInFile&) = delete;
  StreamInFile& operator=(const StreamInFile&) = delete;

 private:
  int fd_;
  int saved_ = -1;
};

}  // namespace test_support
