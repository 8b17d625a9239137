#include "common/host_lines.h"

#include <sys/wait.h>

// Only a piece that filled the whole buffer without reaching a newline is
// the start of an overlong line; a shorter one ended at a newline or at the
// end of the output.
bool CutLines::is_cut(std::string_view piece) const
{
    return line_max_ >= 2 && piece.size() == line_max_ - 1 && piece.back() != '\n';
}

bool CutLines::next(std::string_view& line)
{
    if (!reader_.next())
        return false;
    line = reader_.view();
    if (!is_cut(line))
        return true;
    held_.assign(line);
    while (reader_.next() && is_cut(reader_.view())) {
    }
    line = held_;
    return true;
}

std::string_view without_line_end(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

HostListing read_listing(LineReader& reader, size_t line_max)
{
    HostListing listing;
    listing.ran = reader.is_open();
    CutLines lines(reader, line_max);
    std::string_view line;
    while (lines.next(line))
        listing.lines.emplace_back(line);
    listing.status = reader.close();
    return listing;
}

bool HostListing::succeeded() const
{
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<HostListing> read_listings(std::span<const std::string> commands)
{
    CommandBatch batch;
    for (const std::string& command : commands)
        batch.add(command);
    batch.run();
    std::vector<HostListing> listings;
    for (size_t i = 0; i < commands.size(); ++i) {
        LineReader reader = batch.take(i);
        listings.push_back(read_listing(reader));
    }
    return listings;
}
