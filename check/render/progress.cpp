// SPDX-License-Identifier: BSD-3-Clause
#include "render/progress.hpp"
#include "render/outputs.hpp"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "judge/narration.hpp"

namespace {

// Wider than the terminal, the line would wrap, and \r would redraw only its last row.
std::size_t terminal_width()
{
    // A width of 0 or 1 column counts as unknown and falls through to 79. An 80-column terminal
    // gives 79 too, as the last column is kept free.
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        return size.ws_col - 1;
    }
    return 79;
}

// Straight to the descriptor, with no stdio buffer to flush. The result is dropped because a lost
// status line costs the run nothing.
void write_stderr(const std::string& text)
{
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Progress::Progress(bool status_line, bool report_as_it_goes, std::FILE* report, const Budget& budget)
    : status_line_(status_line), as_it_goes_(report_as_it_goes), report_(report), budget_(budget)
{
}

// Without a status line the watch is empty. Otherwise it copies `job`, `nodes` and `done` but
// refers to the Budget, which must outlive it.
JobWatch Progress::watch(const std::string& job, int nodes, NodeDone done) const
{
    if (!status_line_) {
        return {};
    }
    const Budget& budget = budget_;
    return [=, &budget](const Job& so_far, double) {
        int through = 0;
        for (const auto& [rank, lines] : so_far.out) {
            through += done(rank, lines) ? 1 : 0;
        }
        std::string line = narration::format("exchanges-check: %s running, %.0f s of %g s; ",
                                             job.c_str(), budget.used(), budget.seconds());
        line += nodes > 0 ? narration::format("%d of %d ranks through their lines", through, nodes)
                          : narration::format("%d rank%s through their lines", through, through == 1 ? "" : "s");
        // Cut before the carriage return and the erase sequence are added, so neither is counted
        // or chopped. The min keeps resize from padding a short line.
        line.resize(std::min(line.size(), terminal_width()));
        write_stderr("\r" + line + "\033[K");
    };
}

void Progress::clear() const
{
    if (status_line_) {
        write_stderr("\r\033[K");
    }
}

// The status line is wiped first, or the text would start behind it. The flush brings the part out
// before the next redraw.
void Progress::print(const std::string& text) const
{
    clear();
    std::fputs(text.c_str(), report_);
    std::fflush(report_);
}

void Progress::report_so_far(const Findings& findings)
{
    if (!as_it_goes_) {
        return;
    }
    std::string text;
    if (!head_printed_) {
        text += head_text(findings);
        head_printed_ = true;
    }
    // The index lasts between calls: with two verdicts told and a third added, only the third is
    // printed. Verdicts must therefore be appended, never reordered.
    for (; verdicts_printed_ < findings.verdicts.size(); ++verdicts_printed_) {
        text += verdict_text(findings, findings.verdicts[verdicts_printed_]);
    }
    print(text);
}

void Progress::report_rest(const Findings& findings)
{
    if (!head_printed_ && verdicts_printed_ == 0) {
        print(text_report(findings));  // the whole report at once, where none was told as it went
        return;
    }
    // report_so_far returns at once while the flag is off, so it is on for this call and then put
    // back.
    const bool as_it_goes = as_it_goes_;
    as_it_goes_ = true;
    report_so_far(findings);
    as_it_goes_ = as_it_goes;
    print(closing_text(findings));
}
