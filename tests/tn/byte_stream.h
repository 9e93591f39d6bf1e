#pragma once
// A read-only stream over bytes that can neither seek nor tell, like the
// model file's embedded resources.
#include <istream>
#include <streambuf>
#include <string>

class NoSeekBuffer : public std::streambuf {
 public:
  explicit NoSeekBuffer(const std::string& bytes) : bytes_(bytes) {
    char* begin = bytes_.data();
    setg(begin, begin, begin + bytes_.size());
  }

 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }

 private:
  std::string bytes_;
};

class NoSeekStream : public std::istream {
 public:
  explicit NoSeekStream(const std::string& bytes) : std::istream(nullptr), buffer_(bytes) {
    rdbuf(&buffer_);
  }

 private:
  NoSeekBuffer buffer_;
};
