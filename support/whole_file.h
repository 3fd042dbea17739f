// Files written whole or not at all. The bytes go to a file without a name (or,
// where the file system cannot make one, under a hidden temporary name) in the
// directory of the final name; only a complete, closed file is put in place,
// so a reader never sees a half-written file under the final name, whatever
// stops the writer. A device or a pipe already standing under the final name
// (/dev/null, a FIFO) is written directly instead: there is no file to replace.
#pragma once

#include <cstddef>
#include <string>

class whole_file {
  public:
    // Opens the temporary file beside `final_name` (mode 0666 less the umask, as
    // a newly created file would get). is_open() tells whether that worked. A
    // final name that cannot take a file (a directory stands there, or the name
    // is longer than its file system allows) opens nothing, so a doomed file is
    // never written; final_name_refused() then tells why.
    explicit whole_file(std::string final_name);
    // Without a successful commit(), the temporary file is removed and nothing
    // appears under the final name.
    ~whole_file();
    whole_file(const whole_file&) = delete;
    whole_file& operator=(const whole_file&) = delete;

    bool is_open() const;

    // True when the file cannot be put under its final name: found before
    // opening, or when the rename into place was refused (a directory that
    // appeared meanwhile, no right to replace the old file, a name the file
    // system refuses). Write and close failures leave it false.
    bool final_name_refused() const;

    // Writes all of `data`, going on after short writes and interrupted calls.
    // False on a write error (a full disk, a file-size limit); the file is then
    // abandoned and commit() fails.
    bool write(const char* data, std::size_t size);

    // Closes the file, checks the close, and puts it in place under the final
    // name (replacing a file of that name). False on any failure, leaving the
    // final name as it was and no temporary file behind.
    bool commit();

  private:
    void abandon();

    std::string final_name_;
    std::string temporary_name_;  // empty while the file has no name
    int fd_ = -1;
    bool failed_ = false;
    bool writes_in_place_ = false;  // the final name is a device or a pipe
    bool final_name_refused_ = false;
};

// A whole file of `size` bytes under `final_name`, or none: false when it could
// not be created, written, closed or put in place.
bool write_whole_file(const std::string& final_name, const void* data, std::size_t size);
