/*
 * Lists, creates and replaces things on the host's file system, with each path first mapped
 * through host_path() so the same code works below a host root. The three public functions keep no
 * state between calls and do not call each other. Listing hides failure as an empty result, while
 * the other two return -1 and leave the cause in errno, which is why errno is saved around cleanup
 * calls.
 */
#include "host/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/host_root.h"

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

std::vector<std::string> host_directory_names(const char* path, std::string_view prefix)
{
    std::vector<std::string> names;
    // The closer runs only for a non-null pointer, so a failed opendir() needs no cleanup.
    const std::unique_ptr<DIR, DirectoryCloser> directory(opendir(host_path(path).c_str()));
    if (!directory)
        return names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !name.starts_with(prefix))
            continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int host_make_directories(const char* path, unsigned mode)
{
    if (path == nullptr || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // Under a host root only the folders below the root are the host's.
    const std::string root = host_root();
    const std::string full = host_path(path);
    // Each pass creates one prefix, parents first. With an empty root, a full path of "/a/b" gives
    // "/a", then "/a/b".
    for (size_t end = root.size() + 1; end <= full.size(); ++end) {
        if (end < full.size() && full[end] != '/')
            continue;
        const std::string folder = full.substr(0, end);
        if (mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) {
            // mkdir() took the umask off: the folder gets its mode anyway.
            if (chmod(folder.c_str(), static_cast<mode_t>(mode)) != 0)
                return -1;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    // EEXIST also comes back for a plain file, so the end result is checked here.
    struct stat st{};
    if (stat(full.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

namespace {

// Loops because write() may take only part of the content; a return of 0 counts as failure, so the
// loop cannot spin.
bool write_whole(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int host_replace_file(const char* path, std::string_view content, unsigned mode)
{
    const std::string target = host_path(path);
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The sync comes before the rename, so the final name does not point at unsynced content.
    const bool written = fchmod(fd, static_cast<mode_t>(mode)) == 0 && write_whole(fd, content) &&
                         fsync(fd) == 0;
    const int saved_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), target.c_str()) != 0) {
        const int failure = written && closed ? errno : saved_errno;
        // unlink() may change errno, so the cause is put back afterwards.
        unlink(temporary.c_str());
        errno = failure;
        return -1;
    }
    return 0;
}
