// SPDX-License-Identifier: BSD-3-Clause
// Where a rank died, read from the backtrace on its standard error, in each library's
// form: inside MPI_Init, inside MPI_Finalize, elsewhere in the library, or in our own
// code; and lines that are no backtrace read as none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/crash.hpp"

namespace {

struct CrashCase {
    const char* name;
    std::vector<std::string> lines;
    bool crashed;
    Crash::Where where;
    const char* frame;
    const char* said;  // the start of what a rank's line says
};

void PrintTo(const CrashCase& one, std::ostream* out)
{
    *out << one.name;
}

class Crashes : public testing::TestWithParam<CrashCase> {};

TEST_P(Crashes, AreReadToWhereTheRankDied)
{
    const CrashCase& c = GetParam();
    const std::optional<Crash> crash = read_crash(c.lines);
    ASSERT_EQ(crash.has_value(), c.crashed);
    if (!crash) {
        return;
    }
    EXPECT_EQ(crash->where, c.where);
    EXPECT_EQ(crash->frame, c.frame);
    EXPECT_EQ(crash_words(*crash).rfind(c.said, 0), 0U) << crash_words(*crash);
}

// UCX's, as a rank of drevanth printed it in the fresh Debian 13 root (Open MPI 5.0.7).
const std::vector<std::string> kUcxInInit = {
    "[hu-n2:4321:0:4321] Caught signal 11 (Segmentation fault: address not mapped to object at address 0xe0)",
    "==== backtrace (tid:   4321) ====",
    " 0  /lib/x86_64-linux-gnu/libucs.so.0(ucs_handle_error+0x2e4) [0x7f0f3c3d5a64]",
    " 1  /lib/x86_64-linux-gnu/libucs.so.0(+0x33c5f) [0x7f0f3c3d5c5f]",
    " 2  /lib/x86_64-linux-gnu/libc.so.6(+0x3c050) [0x7f0f3c85b050]",
    " 3  /usr/lib/x86_64-linux-gnu/openmpi/lib/openmpi3/mca_pml_ob1.so(mca_pml_ob1_recv_frag_callback_match+0x7b) "
    "[0x7f0f3a1d5e2b]",
    " 4  /lib/x86_64-linux-gnu/libopen-pal.so.80(opal_progress+0x30) [0x7f0f3c5f8a10]",
    " 5  /lib/x86_64-linux-gnu/libmpi.so.40(ompi_mpi_init+0x9fe) [0x7f0f3caa1e7e]",
    " 6  /lib/x86_64-linux-gnu/libmpi.so.40(MPI_Init+0x5b) [0x7f0f3cac2a9b]",
    " 7  /usr/bin/drevanth(+0x11e1) [0x5581a7e011e1]",
    " 8  /lib/x86_64-linux-gnu/libc.so.6(+0x2724a) [0x7f0f3c84624a]",
    " 9  /lib/x86_64-linux-gnu/libc.so.6(__libc_start_main+0x85) [0x7f0f3c846305]",
    "10  /usr/bin/drevanth(+0x1301) [0x5581a7e01301]",
    "=================================",
};

// Open MPI's own handler, with its host and process before each line.
const std::vector<std::string> kOpenMpiInFinalize = {
    "[vm:12345] *** Process received signal ***",
    "[vm:12345] Signal: Segmentation fault (11)",
    "[vm:12345] Signal code: Address not mapped (1)",
    "[vm:12345] Failing at address: 0x28",
    "[vm:12345] [ 0] /lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0)[0x7f6a2c05afd0]",
    "[vm:12345] [ 1] /usr/lib/x86_64-linux-gnu/openmpi/lib/openmpi3/mca_btl_vader.so(+0x4a3c)[0x7f6a28a0ba3c]",
    "[vm:12345] [ 2] /usr/lib/x86_64-linux-gnu/openmpi/lib/openmpi3/mca_btl_vader.so(mca_btl_vader_component_close+0x1c)"
    "[0x7f6a28a0c11c]",
    "[vm:12345] [ 3] /lib/x86_64-linux-gnu/libopen-pal.so.40(mca_base_component_close+0x1b)[0x7f6a2bd0e27b]",
    "[vm:12345] [ 4] /lib/x86_64-linux-gnu/libmpi.so.40(ompi_mpi_finalize+0x6c1)[0x7f6a2c4a1d11]",
    "[vm:12345] [ 5] skorvel(+0x1234)[0x55d4c3a01234]",
    "[vm:12345] *** End of error message ***",
};

// The same handler, the rank dying in our own code, which the backtrace names.
const std::vector<std::string> kOpenMpiInOurCode = {
    "[vm:777] *** Process received signal ***",
    "[vm:777] Signal: Segmentation fault (11)",
    "[vm:777] [ 0] /lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0)[0x7f6a2c05afd0]",
    "[vm:777] [ 1] /usr/bin/yollick(draw_symmetric+0x12)[0x55d4c3a01012]",
    "[vm:777] [ 2] /usr/bin/yollick(main+0x88)[0x55d4c3a01188]",
    "[vm:777] [ 3] /lib/x86_64-linux-gnu/libc.so.6(__libc_start_main+0xea)[0x7f6a2c045d0a]",
    "[vm:777] *** End of error message ***",
};

// glibc's backtrace_symbols form, as a program's own handler prints it (libSegFault's).
const std::vector<std::string> kGlibcInLibrary = {
    "*** Segmentation fault",
    "Backtrace:",
    "/lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0)[0x7f1d0a05afd0]",
    "/usr/lib/x86_64-linux-gnu/libmpich.so.12(MPIDI_CH3I_Progress+0x1a9)[0x7f1d0a7c31a9]",
    "/usr/lib/x86_64-linux-gnu/libmpich.so.12(MPIR_Wait_impl+0x52)[0x7f1d0a6e1f02]",
    "/usr/lib/x86_64-linux-gnu/libmpich.so.12(MPI_Recv+0x2d1)[0x7f1d0a6be9f1]",
    "./skorvel(+0x1210)[0x560b12a01210]",
};

// UCX's, built with debugging data: functions with their files, no shared objects.
const std::vector<std::string> kUcxDebugInInit = {
    "[n3:99:0:99] Caught signal 7 (Bus error: nonexistent physical address)",
    "==== backtrace (tid:     99) ====",
    " 0 0x0000000000054f3c ucs_debug_print_backtrace()  /build/ucx/src/ucs/debug/debug.c:656",
    " 1 0x0000000000055c60 ucs_handle_error()  /build/ucx/src/ucs/debug/debug.c:1154",
    " 2 0x000000000003c050 __restore_rt()  ???:0",
    " 3 0x0000000000012a3f uct_mm_iface_progress()  /build/ucx/src/uct/sm/mm/base/mm_iface.c:365",
    " 4 0x000000000004a1b2 ucp_worker_progress()  /build/ucx/src/ucp/core/ucp_worker.c:2889",
    " 5 0x0000000000005e1d mca_pml_ucx_init()  pml_ucx.c:321",
    " 6 0x00000000000a1e7e ompi_mpi_init()  ompi_mpi_init.c:679",
    " 7 0x00000000000c2a9b PMPI_Init()  init.c:67",
    "=================================",
};

INSTANTIATE_TEST_SUITE_P(
    Reading, Crashes,
    testing::Values(
        CrashCase{"ucx_inside_mpi_init", kUcxInInit, true, Crash::Where::mpi_start,
                  "mca_pml_ob1_recv_frag_callback_match",
                  "crashed inside MPI_Init, in the MPI library (mca_pml_ob1_recv_frag_callback_match): a fault of the "
                  "MPI stack, not of this host"},
        CrashCase{"ucx_with_debugging_data", kUcxDebugInInit, true, Crash::Where::mpi_start, "uct_mm_iface_progress",
                  "crashed inside MPI_Init, in the MPI library (uct_mm_iface_progress)"},
        CrashCase{"open_mpi_inside_mpi_finalize", kOpenMpiInFinalize, true, Crash::Where::mpi_end,
                  "mca_btl_vader_component_close", "crashed inside MPI_Finalize, in the MPI library"},
        CrashCase{"open_mpi_in_our_code", kOpenMpiInOurCode, true, Crash::Where::own_code, "draw_symmetric",
                  "crashed in the program's own code (draw_symmetric)"},
        CrashCase{"glibc_in_a_library_call", kGlibcInLibrary, true, Crash::Where::mpi_library,
                  "MPIDI_CH3I_Progress", "crashed in the MPI library (MPIDI_CH3I_Progress): a fault of the MPI stack"},
        CrashCase{"signal_without_frames", {"[n1:5:0:5] Caught signal 11 (Segmentation fault: invalid permissions)"},
                  true, Crash::Where::unknown, "", "crashed (Segmentation fault), its backtrace naming no frame"},
        // Frames with no header, as a program may print of itself: no backtrace.
        CrashCase{"frames_without_a_header",
                  {"/usr/lib/x86_64-linux-gnu/libmpi.so.40(MPI_Init+0x5b) [0x7f0f3cac2a9b]"},
                  false, Crash::Where::unknown, "", ""},
        CrashCase{"plain_lines", {"Node 1: The random number 5 was received from node 0", "(a) [0x1]", ""}, false,
                  Crash::Where::unknown, "", ""}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// The codes that point at the MPI stack, not a host: the library's start, end and the rest.
TEST(CrashCodes, TellTheLibrarysCrashesFromOurs)
{
    for (const auto& [where, library] : {std::pair{Crash::Where::mpi_start, true}, std::pair{Crash::Where::mpi_end, true},
                                         std::pair{Crash::Where::mpi_library, true},
                                         std::pair{Crash::Where::own_code, false},
                                         std::pair{Crash::Where::unknown, false}}) {
        Crash crash;
        crash.where = where;
        EXPECT_EQ(mpi_library_crash_code(crash_code(crash)), library) << crash_code(crash);
    }
    EXPECT_FALSE(mpi_library_crash_code("narration"));
}

}  // namespace
