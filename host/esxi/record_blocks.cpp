/*
 * Parses "[name]" blocks of "key=value" lines into ordered maps, and uses inotify to tell a caller
 * when to parse again. RecordFileWatch::changed() drains the pending events; if one matters, or no
 * watch stands, it drops the old watch and sets a new one before returning true. The caller must
 * read the file after that call, not before.
 */
#include "host/esxi/record_blocks.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "host/command.h"
#include "host/host_root.h"

namespace {

// What concerns the file among the folder's events (its own name), and
// what concerns the folder itself.
constexpr uint32_t kFileEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The kernel sends IN_IGNORED and IN_Q_OVERFLOW unasked, so start() leaves them out of its mask.
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

}  // namespace

RecordBlocks read_record_blocks(const char* path, size_t line_max)
{
    RecordBlocks records;
    LineReader reader = LineReader::file(path, line_max);
    if (!reader.is_open())
        return records;
    records.present = true;
    RecordBlock* block = nullptr;
    bool continues_line = false;  // the rest of an overlong line is dropped
    while (reader.next()) {
        std::string_view line = reader.view();
        const bool was_continuation = continues_line;
        // A piece without a newline means the next one continues it: with line_max 1024, a
        // 1500-byte line is parsed from its first 1023 bytes only.
        continues_line = line.empty() || line.back() != '\n';
        if (was_continuation)
            continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            records.blocks.emplace_back(std::string(line.substr(1, line.size() - 2)), RecordBlock{});
            // Taken anew at each heading, because growing the vector may move the blocks.
            block = &records.blocks.back().second;
            continue;
        }
        const size_t equals = line.find('=');
        // Only the first '=' splits, so "a=b=c" gives "a" the value "b=c"; a repeated key keeps
        // its first value.
        if (block && equals != std::string_view::npos)
            block->emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return records;
}

std::string_view record_value(const RecordBlock& block, std::string_view key)
{
    const auto it = block.find(key);
    // The view points into the block and is valid only as long as that entry.
    return it == block.end() ? std::string_view() : std::string_view(it->second);
}

bool RecordFileWatch::changed()
{
    const std::string path = host_path(host_file_);
    if (fd_ >= 0 && path == watched_ && !drain())
        return false;
    stop();
    start(path);  // before the caller reads the file again
    return true;
}

bool RecordFileWatch::start(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // Watching the folder also catches a file renamed into place or not yet created.
    if (inotify_add_watch(fd_, folder.c_str(), kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        stop();
        return false;
    }
    watched_ = path;
    name_ = path.substr(slash + 1);
    return true;
}

void RecordFileWatch::stop()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    watched_.clear();
}

bool RecordFileWatch::drain()
{
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return changed;
        if (got <= 0)
            return true;  // the watch is broken: read again, watch anew
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events left unread here don't matter, as changed() then closes the descriptor.
            if (event->mask & kFolderEvents)
                return true;
            if ((event->mask & kFileEvents) && event->len && name_ == event->name)
                changed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
