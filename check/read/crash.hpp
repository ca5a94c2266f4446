// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Where a rank died, read from the backtrace its standard error carries: UCX's
// ("Caught signal 11 ... ==== backtrace"), Open MPI's ("*** Process received signal
// ***", frames "[ 3] lib(symbol+0x1f)[0x...]") and glibc's backtrace_symbols form. A
// crash inside the MPI library is a fault of the MPI stack, not of the host it ran on;
// one in our own code is ours.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Crash {
    enum class Where {
        mpi_start,    // inside MPI_Init, in the library
        mpi_end,      // inside MPI_Finalize, in the library
        mpi_library,  // elsewhere in the library (or the transports it loads)
        own_code,     // in the program's own code
        unknown,      // a signal, and no frame to tell where
    };
    Where where = Where::unknown;
    std::string signal;  // in the backtrace's words: "Segmentation fault"
    // The innermost frame of the library (or of our code, where it died there) that
    // names its function: "mca_pml_ob1_recv_frag_callback_match".
    std::string frame;
};

// The crash a rank's standard error tells, if it tells one: a backtrace's frames after
// its header, the signal handler's own frames left out. Lines of any other form are
// passed over, and at most a few hundred frames are read.
std::optional<Crash> read_crash(const std::vector<std::string>& lines);

// Whether the crash is the MPI library's: in its start, its end or anywhere inside it.
bool in_mpi_library(const Crash& crash);

// The crash in words, for a rank's line: "crashed inside MPI_Init, in the MPI library
// (mca_pml_ob1_recv_frag_callback_match): a fault of the MPI stack, not of this host".
std::string crash_words(const Crash& crash);

// The JSON's code for it: "mpi_start_crash", "mpi_end_crash", "mpi_library_crash",
// "own_code_crash" or "crash".
const char* crash_code(const Crash& crash);
// Whether a trouble's code is one crash_code gives a crash inside the MPI library.
bool mpi_library_crash_code(std::string_view code);
