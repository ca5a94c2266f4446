// SPDX-License-Identifier: BSD-3-Clause
#include "launch.hpp"

#include "read/crash.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

namespace {

// Launches one job before any test starts and lets every test check that single result. main
// parses the checker's arguments into the_launch, runs the job from it into the_job, and only then
// starts the tests, which read both through launch() and job(). If the run fails, a listener
// prints the job's output.
Launch the_launch;
Job the_job;

// Ranks come in ascending order with the untagged lines last, so how the lines interleaved as they
// arrived is not shown.
void print_lines(const char* stream, const std::map<int, std::vector<std::string>>& by_rank,
                 const std::vector<std::string>& untagged)
{
    std::cerr << "--- " << stream << "\n";
    for (const auto& [rank, lines] : by_rank) {
        for (const std::string& line : lines) {
            std::cerr << "[" << rank << "] " << line << "\n";
        }
    }
    for (const std::string& line : untagged) {
        std::cerr << line << "\n";
    }
}

void print_job(const Job& job)
{
    std::cerr << "launcher exit status " << job.status << "\n";
    print_lines("stdout, by rank", job.out, job.untagged_out);
    print_lines("stderr, by rank", job.err, job.untagged_err);
    std::cerr << "---\n";
}

// Shows the whole output of a job whose checks failed, since the checks see it only
// split by node.
class PrintJobOnFailure : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        // Asked once at the end of the program, so the output is printed a single time however
        // many tests failed.
        if (!unit.Passed()) {
            print_job(the_job);
        }
    }
};

bool parse_arguments(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) {
            return false;
        }
        name = name.substr(2);
        std::string value;
        // A word starting with "--" is never taken as a value: in "--quick --nodes 4", quick gets
        // an empty one. A single dash passes, so "--low -5" stores "-5".
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            value = argv[++i];
        }
        if (name == "nodes") {
            // Text that is no number becomes 0, which the final check refuses.
            the_launch.nodes = std::atoi(value.c_str());
        } else if (name == "tags") {
            if (!parse_tag_style(value, &the_launch.tags)) {
                return false;
            }
        } else {
            the_launch.options.emplace_back(name, value);
        }
    }
    // Steps past the "--". Without one, i is already argc, the command stays empty and the result
    // is false.
    for (++i; i < argc; ++i) {
        the_launch.command.emplace_back(argv[i]);
    }
    return the_launch.nodes > 0 && !the_launch.command.empty();
}

}  // namespace

bool Launch::has(const std::string& name) const
{
    for (const auto& option : options) {
        if (option.first == name) {
            return true;
        }
    }
    return false;
}

long long Launch::number(const std::string& name) const
{
    for (const auto& option : options) {
        // The first of repeated options wins.
        if (option.first == name) {
            return std::strtoll(option.second.c_str(), nullptr, 10);
        }
    }
    // Marks the test as failed without ending it, so the caller goes on with 0.
    ADD_FAILURE() << "the checker was not given --" << name;
    return 0;
}

const Launch& launch() { return the_launch; }
const Job& job() { return the_job; }

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!parse_arguments(argc, argv)) {
        std::cerr << "usage: " << argv[0]
                  << " --nodes N --tags openmpi|openmpi5|mpich|slurm|content [--NAME [VALUE]]... -- LAUNCH-LINE\n";
        return 2;
    }
    // A library known to hang in its exit on some layouts is given that long to end.
    const double may_hang = the_launch.has("may-hang-at-exit")
                                ? std::atof(std::find_if(the_launch.options.begin(), the_launch.options.end(),
                                                         [](const auto& option) { return option.first == "may-hang-at-exit"; })
                                                ->second.c_str())
                                : 0;
    the_job = run_job(the_launch.command, the_launch.tags, may_hang);
    // A rank that crashed inside the MPI library's own start, and only there by its
    // frames, met the library's race of a peer's first message with its MPI_Init (Open
    // MPI's ob1, docs/check.md): the job is run once more, and the log says why. A
    // second such crash, or one anywhere else, is the test's failure.
    for (const auto& [rank, lines] : the_job.err) {
        const std::optional<Crash> crash = read_crash(lines);
        if (crash && crash->where == Crash::Where::mpi_start) {
            std::cerr << "launch_main: rank " << rank << " " << crash_words(*crash)
                      << "; the MPI library's start is known to race here, so the job runs once more\n";
            print_job(the_job);
            the_job = run_job(the_launch.command, the_launch.tags, may_hang);
            break;
        }
    }
    testing::UnitTest::GetInstance()->listeners().Append(new PrintJobOnFailure);
    const int failed = RUN_ALL_TESTS();
    // A checker none of whose cases ran checked nothing, and passes nothing.
    if (failed == 0 && testing::UnitTest::GetInstance()->successful_test_count() == 0) {
        std::cerr << argv[0] << ": no check ran: every case was skipped or filtered out\n";
        print_job(the_job);
        return 1;
    }
    return failed;
}
