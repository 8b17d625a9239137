// The record files the virtual host publishes for the ESXi library
// stand-ins: "[name]" heading lines, each followed by "key=value" lines.
// Lines before the first heading and the rest of an overlong line are
// dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using RecordBlock = std::map<std::string, std::string, std::less<>>;

struct RecordBlocks {
    bool present = false;  // the file could be opened
    std::vector<std::pair<std::string, RecordBlock>> blocks;  // in the file's order
};

// The blocks of the host file `path`; lines longer than `line_max` bytes
// are cut there.
RecordBlocks read_record_blocks(const char* path, size_t line_max);

// The value of `key` in `block`, or an empty text.
std::string_view record_value(const RecordBlock& block, std::string_view key);

// Tells whether a host file may have changed since it was last read, from
// a watch (inotify) on its folder: any write, replacement, removal or
// creation of the file, or a change of the folder itself, counts. The
// watch exists before the file is read, so no change after a read goes
// unseen, however close it follows a write (same size, same second, even
// a recycled inode). Where no watch can be kept (the folder is missing, no
// watch is left to the process) every call counts as a change. The host
// root is looked up at each call: a new root is a new file.
class RecordFileWatch {
public:
    explicit RecordFileWatch(const char* host_file) : host_file_(host_file) {}
    ~RecordFileWatch() { stop(); }
    RecordFileWatch(const RecordFileWatch&) = delete;
    RecordFileWatch& operator=(const RecordFileWatch&) = delete;

    // True the first time, after a change, and whenever nothing is watched.
    bool changed();

private:
    bool start(const std::string& path);
    void stop();
    bool drain();  // true when an event concerned the file or its folder

    const char* host_file_;
    std::string watched_;  // the host path the watch is for
    std::string name_;     // the file's name in its folder
    int fd_ = -1;          // the inotify instance
};

// What `parse` makes of a record file, made again only when the file
// changed. The agent calls the stand-ins from its one thread; a reference
// from current() holds until the next call.
template <class Records>
class CachedRecordFile {
public:
    using Parse = Records (*)(RecordBlocks blocks);
    CachedRecordFile(const char* host_file, size_t line_max, Parse parse)
        : host_file_(host_file), line_max_(line_max), parse_(parse), watch_(host_file)
    {
    }

    const Records& current()
    {
        if (watch_.changed() || !records_)
            records_.emplace(parse_(read_record_blocks(host_file_, line_max_)));
        return *records_;
    }

private:
    const char* host_file_;
    size_t line_max_;
    Parse parse_;
    RecordFileWatch watch_;
    std::optional<Records> records_;
};
