// SPDX-License-Identifier: BSD-3-Clause
#include "read/output.hpp"

#include <algorithm>
#include <climits>

#include "text.hpp"

namespace {

const std::vector<std::string> kNoLines;

// Open MPI and Hydra forward what a node writes in the pieces they read, each behind a
// tag of its own: a buffer's worth that ends mid-line leaves the line unfinished, and
// the next piece, another node's, follows on the same line of the launcher's. So a tag
// inside a line starts a piece only where the launcher had been forwarding that node's
// bytes for at least a buffer's worth, which only a buffer that filled can cut; a
// shorter run is the node's own text, however much it looks like a tag. Open MPI reads
// 512 bytes at a time; Hydra (MPICH 4.2's, seen cutting a node's summary line and
// putting two others' pieces behind it) 128. Zero: the launcher forwards whole lines.
std::size_t piece_run(TagStyle style)
{
    switch (style) {
    case TagStyle::open_mpi:
    case TagStyle::open_mpi5:
        return 512;
    case TagStyle::mpich:
        return 128;
    case TagStyle::slurm:
    case TagStyle::by_content:
    case TagStyle::none:
        return 0;
    }
    return 0;
}

bool read_rank(std::string_view line, std::size_t* at, int* rank)
{
    // Read as the digits are counted, in one pass, however many follow.
    long long number = 0;
    const std::size_t digits = text::leading_number(line.substr(std::min(*at, line.size())), &number);
    *at += digits;
    if (digits == 0 || number > INT_MAX) {
        return false;
    }
    *rank = static_cast<int>(number);
    return true;
}

// Inline, as the tag's own words are then compared in place on every line.
inline bool consume(std::string_view line, std::size_t* at, std::string_view literal)
{
    if (!text::starts_with(line.substr(*at), literal)) {
        return false;
    }
    *at += literal.size();
    return true;
}

// Finds a rank tag at `from` in a line; on success `at` is where the text after it
// begins. Open MPI names the stream in its tag; the others are told it by the pipe it
// came on.
bool strip_tag(std::string_view line, TagStyle style, bool from_stderr, int* rank, std::size_t* at,
               std::size_t from = 0)
{
    *at = from;
    switch (style) {
    case TagStyle::open_mpi:
    case TagStyle::open_mpi5: {
        // The blank Open MPI 5 puts after its tag is the launcher's, not the node's.
        const bool blank = style == TagStyle::open_mpi5;
        int job_id = 0;
        return consume(line, at, "[") && read_rank(line, at, &job_id) && consume(line, at, ",") &&
               read_rank(line, at, rank) &&
               consume(line, at, from_stderr ? "]<stderr>:" : "]<stdout>:") &&
               (!blank || consume(line, at, " "));
    }
    case TagStyle::mpich:
        return consume(line, at, "[") && read_rank(line, at, rank) && consume(line, at, "] ");
    case TagStyle::slurm:
        while (*at < line.size() && line[*at] == ' ') {
            ++*at;
        }
        return read_rank(line, at, rank) && consume(line, at, ": ");
    case TagStyle::by_content:
    case TagStyle::none:
        return false;
    }
    return false;
}

// The node a line of one of the programs is about, for a launcher that tags nothing
// (SimGrid's smpirun runs every node in one process, so each node's lines stay in
// order). The master's lines and its leading empty line say "Master Node", a worker's
// start "Node R:", the ring's say "this is node R"; on stderr only the master ever
// writes, its usage line. Anything else is the launcher's or the simulator's own.
bool named_node(std::string_view line, bool from_stderr, int* rank)
{
    std::size_t at = 0;
    if (from_stderr) {
        *rank = 0;
        return consume(line, &at, "usage: ");
    }
    if (line.empty() || consume(line, &at, "Master Node: ")) {
        *rank = 0;
        return true;
    }
    if (consume(line, &at, "Node ")) {
        return read_rank(line, &at, rank) && consume(line, &at, ":");
    }
    const std::string_view ring = "this is node ";
    const std::size_t found = line.find(ring);
    if (found == std::string_view::npos) {
        return false;
    }
    at = found + ring.size();
    return read_rank(line, &at, rank);
}

std::string size_text(std::size_t bytes)
{
    return bytes >= (std::size_t{1} << 20) ? text::format("%zu MiB", bytes >> 20)
                                           : text::format("%zu KiB", bytes >> 10);
}

}  // namespace

bool parse_tag_style(const std::string& name, TagStyle* style)
{
    if (name == "openmpi") {
        *style = TagStyle::open_mpi;
    } else if (name == "openmpi5") {
        *style = TagStyle::open_mpi5;
    } else if (name == "mpich") {
        *style = TagStyle::mpich;
    } else if (name == "slurm") {
        *style = TagStyle::slurm;
    } else if (name == "content") {
        *style = TagStyle::by_content;
    } else {
        return false;
    }
    return true;
}

const std::vector<std::string>& Job::lines(int rank) const
{
    const auto found = out.find(rank);
    return found == out.end() ? kNoLines : found->second;
}

const std::vector<std::string>& Job::errors(int rank) const
{
    const auto found = err.find(rank);
    return found == err.end() ? kNoLines : found->second;
}

void Job::keep_ranks_below(int size)
{
    for (auto* by_rank : {&out, &err}) {
        for (auto it = by_rank->lower_bound(size); it != by_rank->end();) {
            if (first_stray.empty() && !it->second.empty()) {
                first_stray = text::format("rank %d: ", it->first) + it->second.front();
            }
            stray_lines += it->second.size();
            it = by_rank->erase(it);
        }
    }
}

std::string Job::damage() const
{
    std::string said;
    const auto add = [&said](const std::string& what) { said += (said.empty() ? "" : "; ") + what; };
    if (!system_error.empty()) {
        add("the check could not follow the job: " + system_error);
    }
    const char* stream_names[2] = {"standard output", "standard error"};
    for (int stream = 0; stream < 2; ++stream) {
        if (bytes_not_read[stream] > 0) {
            add("the job printed more than " + size_text(keep_at_most) + "; the rest of its " + stream_names[stream] +
                " (" + size_text(bytes_not_read[stream]) + " or more) was not read");
        }
        if (lines_cut[stream] > 0) {
            add(text::format("%zu line%s on %s longer than %s, cut there (%s cut off)", lines_cut[stream],
                             lines_cut[stream] == 1 ? "" : "s", stream_names[stream],
                             size_text(kLongestLine).c_str(), size_text(bytes_cut[stream]).c_str()));
        }
    }
    if (stray_lines > 0) {
        add(text::format("%zu line%s tagged with a rank this job does not have, such as \"%s\"", stray_lines,
                         stray_lines == 1 ? "" : "s", first_stray.substr(0, 200).c_str()));
    }
    return said;
}

Splitter::Splitter(TagStyle style, bool from_stderr, Job* job)
    : style_(style), from_stderr_(from_stderr), job_(job)
{
}

void Splitter::feed(std::string_view bytes)
{
    const int stream = from_stderr_ ? 1 : 0;
    // Room for a tag of any launcher's before a node's longest line.
    constexpr std::size_t kLongestLauncherLine = kLongestLine + 64;
    while (!bytes.empty()) {
        if (full_) {
            job_->bytes_not_read[stream] += bytes.size();
            return;
        }
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (line_.empty() && end != std::string_view::npos && piece.size() <= kLongestLauncherLine) {
            // A whole line within what came: read where it lies, not copied first.
            take_line(piece);
            bytes.remove_prefix(end + 1);
            continue;
        }
        const std::size_t room = kLongestLauncherLine - std::min(kLongestLauncherLine, line_.size());
        line_.append(piece.substr(0, room));
        if (piece.size() > room) {
            job_->bytes_cut[stream] += piece.size() - room;
        }
        if (end == std::string_view::npos) {
            return;
        }
        // A line cut here is counted where it is kept, past its tag.
        take_line(line_);
        line_.clear();
        bytes.remove_prefix(end + 1);
    }
}

void Splitter::end()
{
    // A last line without its line feed is kept as it is, so that it shows in a failure.
    if (!line_.empty()) {
        take_line(line_);
        line_.clear();
    }
    // Pieces whose line never ended still show, as they are.
    for (auto& [rank, piece] : unfinished_) {
        keep(rank, std::move(piece));
    }
    unfinished_.clear();
}

void Splitter::keep(int rank, std::string line)
{
    const int stream = from_stderr_ ? 1 : 0;
    if (line.size() > kLongestLine) {
        job_->bytes_cut[stream] += line.size() - kLongestLine;
        line.resize(kLongestLine);
        ++job_->lines_cut[stream];
    }
    auto& by_rank = from_stderr_ ? job_->err : job_->out;
    const bool rank_of_its_own = rank >= 0 && rank != last_rank_ && by_rank.find(rank) == by_rank.end();
    const std::size_t cost = line.size() + kLineCost + (rank_of_its_own ? kRankCost : 0);
    if (full_ || job_->kept + cost > job_->keep_at_most) {
        full_ = true;
        job_->bytes_not_read[stream] += line.size() + 1;
        return;
    }
    job_->kept += cost;
    // A launcher's own line may end as a terminal's does (ssh's "Connection timed
    // out\r\n"); a node's is judged to the letter, its carriage return included.
    if (rank < 0 && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    text::make_printable(&line);
    if (rank < 0) {
        (from_stderr_ ? job_->untagged_err : job_->untagged_out).push_back(std::move(line));
    } else {
        if (rank != last_rank_) {  // -1 at first, no rank here
            last_rank_ = rank;
            last_lines_ = &by_rank[rank];
        }
        last_lines_->push_back(std::move(line));
        ++job_->rank_lines;
    }
}

void Splitter::take_line(std::string_view line)
{
    int rank = -1;
    std::size_t at = 0;
    if (style_ == TagStyle::by_content) {
        keep(named_node(line, from_stderr_, &rank) ? rank : -1, std::string(line));
        return;
    }
    if (!strip_tag(line, style_, from_stderr_, &rank, &at)) {
        keep(-1, std::string(line));
        return;
    }
    const std::size_t piece = piece_run(style_);
    if (piece == 0) {
        keep(rank, std::string(line.substr(at)));
        return;
    }
    if (rank != run_rank_) {
        run_rank_ = rank;
        run_bytes_ = 0;
    }
    while (true) {
        // The next tag on this line, if any, starts another node's piece.
        std::size_t next = at;
        int next_rank = -1;
        std::size_t next_at = 0;
        while ((next = line.find('[', next)) != std::string_view::npos) {
            if (run_bytes_ + (next - at) >= piece &&
                strip_tag(line, style_, from_stderr_, &next_rank, &next_at, next)) {
                break;
            }
            ++next;
        }
        const auto found = unfinished_.find(rank);
        if (next == std::string_view::npos) {
            run_bytes_ += line.size() - at + 1;
            if (found == unfinished_.end()) {
                keep(rank, std::string(line.substr(at)));
            } else {
                std::string whole = std::move(found->second);
                unfinished_.erase(found);
                whole.append(line.substr(at, kLongestLine + 1 - std::min(kLongestLine + 1, whole.size())));
                keep(rank, std::move(whole));
            }
            return;
        }
        std::string& piece = found == unfinished_.end() ? unfinished_[rank] : found->second;
        // A piece is counted against the stream's share as it is kept.
        const std::size_t room = kLongestLine + 1 - std::min(kLongestLine + 1, piece.size());
        const std::size_t taken = std::min(room, next - at);
        if (job_->kept + taken > job_->keep_at_most) {
            full_ = true;
            job_->bytes_not_read[from_stderr_ ? 1 : 0] += taken;
        } else {
            job_->kept += taken;
            piece.append(line.substr(at, taken));
        }
        rank = next_rank;
        run_rank_ = next_rank;
        run_bytes_ = 0;
        at = next_at;
    }
}

void split_tagged(const std::string& text, bool from_stderr, TagStyle style, Job* job)
{
    Splitter splitter(style, from_stderr, job);
    splitter.feed(text);
    splitter.end();
}

std::string said_before_stop(const Job& job)
{
    std::string said;
    const auto add = [&said](const std::vector<std::string>& lines, std::size_t count) {
        for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
            said += lines[i] + "\n";
        }
    };
    add(job.untagged_err, job.untagged_err_before_stop);
    add(job.untagged_out, job.untagged_out_before_stop);
    return said;
}
