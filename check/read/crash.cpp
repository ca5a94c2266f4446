// SPDX-License-Identifier: BSD-3-Clause
#include "read/crash.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "text.hpp"

namespace {

// Reads a rank's standard-error lines and works out whether it crashed, and in whose code.
// read_crash waits for a backtrace header, has read_frame parse the lines after it, then skips the
// signal handler's and the system's frames, so that the first frame left decides the verdict. The
// frames are sorted by prefixes of their object's file name or of their symbol, never by address.
// crash_words and crash_code turn the resulting Crash into a sentence and a script's code, and
// mpi_library_crash_code matches such a code back. Nothing is kept between calls.
constexpr std::size_t kMostFrames = 256;

// Either field may be empty: the "0x... name()" form gives no object, and "lib.so(+0x1f) [0x...]"
// gives no symbol. The tests below therefore look at both.
struct Frame {
    std::string object;  // the shared object or program, as a path, where it is told
    std::string symbol;  // the function, where it is told
};

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text::starts_with(text, word); });
}

std::string_view base_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The line without a launcher's or the library's own prefix ("[host:1234] ", "[1,2]<stderr>: ").
std::string_view without_prefixes(std::string_view line)
{
    // Prefixes can be stacked, so this goes round until none is left: "[host:1234] [ 3]
    // /lib/x.so(f+0x1)" takes two passes. Each pass drops at least one bracket pair, so it ends;
    // an unclosed bracket is left in place.
    while (true) {
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() != '[') {
            return line;
        }
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) {
            return line;
        }
        // A frame's index "[ 3]" is a prefix too; so is Open MPI's "[host:pid]".
        line.remove_prefix(close + 1);
        // Both tags are nine characters long; the space after them goes on the next pass.
        if (text::starts_with(line, "<stderr>:") || text::starts_with(line, "<stdout>:")) {
            line.remove_prefix(9);
        }
    }
}

// One frame of a backtrace, in either form a library prints it:
//   "N  /lib/libmpi.so.40(ompi_mpi_init+0x9fe) [0x7f...]"  (glibc's, Open MPI's, UCX's without debug data)
//   "N 0x00007f... ucs_debug_print_backtrace()  /build/ucx/debug.c:656"  (UCX's with it)
std::optional<Frame> read_frame(std::string_view line)
{
    line = without_prefixes(line);
    std::size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        ++at;  // UCX's index, "3 "
    }
    // Digits are an index only with a space after them: "3 0x7f..." goes on, while "12abc" or a
    // bare number is no frame. Having no digits at all is fine, as glibc's form may carry no
    // index.
    if (at > 0 && (at == line.size() || line[at] != ' ')) {
        return std::nullopt;
    }
    line.remove_prefix(at);
    while (!line.empty() && line.front() == ' ') {
        line.remove_prefix(1);
    }
    Frame frame;
    if (text::starts_with(line, "0x")) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view rest = line.substr(space + 1);
        const std::size_t call = rest.find("()");
        // The name must be one unbroken word before "()", which keeps prose that merely mentions a
        // call from passing as a frame.
        if (call == std::string_view::npos || call == 0 || rest.substr(0, call).find(' ') != std::string_view::npos) {
            return std::nullopt;
        }
        frame.symbol = std::string(rest.substr(0, call));
        return frame;
    }
    const std::size_t open = line.find('(');
    const std::size_t close = line.find(')', open == std::string_view::npos ? 0 : open);
    // An object without spaces, a parenthesis pair and an address in brackets must all be there.
    // Ordinary messages such as "open(file) failed" lack the address and are turned away.
    if (open == std::string_view::npos || open == 0 || close == std::string_view::npos ||
        line.substr(close).find("[0x") == std::string_view::npos ||
        line.substr(0, open).find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    frame.object = std::string(line.substr(0, open));
    const std::string_view inside = line.substr(open + 1, close - open - 1);
    // "main+0x1f" gives "main" and "+0x1f" gives an empty symbol; without a plus sign the whole
    // text is kept.
    frame.symbol = std::string(inside.substr(0, inside.find('+')));
    return frame;
}

// The signal handler's own frames, and the kernel's return to it.
bool handler_frame(const Frame& frame)
{
    // The kernel's return trampoline lies in the C library and may be printed without a name, so a
    // nameless libc frame counts as the handler's too.
    return starts_with_any(frame.symbol, {"ucs_debug_", "ucs_handle_error", "ucs_error_", "ucs_log_",
                                          "opal_backtrace", "show_stackframe", "__restore_rt"}) ||
           (frame.symbol.empty() && text::starts_with(base_name(frame.object), "libc.so"));
}

// The C library, the loader, the C++ runtime: passed through, never the fault's place.
bool system_frame(const Frame& frame)
{
    return starts_with_any(base_name(frame.object), {"libc.so", "libpthread", "ld-linux", "libstdc++", "libgcc",
                                                     "libdl", "libm.so"}) ||
           starts_with_any(frame.symbol, {"__libc_", "_start", "raise", "abort", "__GI_", "__pthread"});
}

bool library_frame(const Frame& frame)
{
    // One match is enough: a frame without an object is known by its symbol, and an internal
    // function with an unlisted name by the library it lies in.
    const std::string_view object = base_name(frame.object);
    return starts_with_any(object, {"libmpi", "libopen-pal", "libopen-rte", "libpmix", "libprrte", "libpmi",
                                    "mca_", "libucs", "libucp", "libuct", "libucm", "libfabric", "libpsm",
                                    "libhcoll", "libhwloc", "libevent", "libmca_", "libmunge", "libslurm"}) ||
           starts_with_any(frame.symbol, {"MPI_", "PMPI_", "ompi_", "opal_", "orte_", "prte_", "mca_", "pmix_",
                                          "PMIx_", "PMI_", "PMI2_", "MPIR_", "MPID", "MPII_", "MPL_", "MPIDI_",
                                          "ucp_", "uct_", "ucs_", "fi_", "psm2_", "hwloc_"});
}

bool is_one_of(const std::string& symbol, std::initializer_list<std::string_view> names)
{
    // Whole names, unlike starts_with_any: as a prefix "MPI_Init" would also match
    // "MPI_Initialized", which has nothing to do with starting.
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return symbol == name; });
}

// The signal a header names: UCX's "Caught signal 11 (Segmentation fault: address not
// mapped ...)", Open MPI's "Signal: Segmentation fault (11)".
std::string signal_named(std::string_view line)
{
    std::size_t at = line.find("Caught signal ");
    if (at != std::string_view::npos) {
        const std::size_t open = line.find('(', at);
        // Stops at the colon or the closing parenthesis, whichever comes first, so "(Segmentation
        // fault: address not mapped" gives "Segmentation fault".
        const std::size_t end = open == std::string_view::npos ? open : line.find_first_of(":)", open);
        return end == std::string_view::npos ? "" : std::string(line.substr(open + 1, end - open - 1));
    }
    at = line.find("Signal: ");
    if (at != std::string_view::npos) {
        std::string_view rest = line.substr(at + 8);
        return std::string(rest.substr(0, rest.find(" (")));
    }
    return "";
}

bool backtrace_header(std::string_view line)
{
    return line.find("Caught signal ") != std::string_view::npos ||
           line.find("==== backtrace") != std::string_view::npos ||
           line.find("*** Process received signal ***") != std::string_view::npos ||
           line.find("Backtrace:") != std::string_view::npos ||
           line.find("stack frames") != std::string_view::npos;  // glibc's "Obtained N stack frames"
}

}  // namespace

std::optional<Crash> read_crash(const std::vector<std::string>& lines)
{
    // Once set, this stays set: frames of a later backtrace join the same list, behind the first
    // one's, while a later signal name replaces the earlier.
    bool in_backtrace = false;
    std::string signal;
    std::vector<Frame> frames;
    for (const std::string& line : lines) {
        if (backtrace_header(line)) {
            in_backtrace = true;
            const std::string named = signal_named(line);
            // A header that names no signal, such as "==== backtrace", must not wipe the name an
            // earlier "Caught signal" line gave.
            signal = named.empty() ? signal : named;
            continue;
        }
        const std::string named = signal_named(line);
        if (in_backtrace && !named.empty()) {
            signal = named;
            continue;
        }
        // Stands after the signal checks, so a signal's name is still picked up when the list of
        // frames is full.
        if (!in_backtrace || frames.size() == kMostFrames) {
            continue;
        }
        if (std::optional<Frame> frame = read_frame(line)) {
            frames.push_back(std::move(*frame));
        }
    }
    // A header alone proves nothing, since "Backtrace:" can stand in any message; a frame or a
    // signal's name must back it up.
    if (!in_backtrace || (frames.empty() && signal.empty())) {
        return std::nullopt;
    }
    Crash crash;
    crash.signal = signal;
    // Outward from where it died: past the handler's frames and the system's.
    std::size_t inner = 0;
    while (inner < frames.size() && (handler_frame(frames[inner]) || system_frame(frames[inner]))) {
        ++inner;
    }
    // Also reached when no frame was read at all: the crash keeps its signal, and its place stays
    // unknown.
    if (inner == frames.size()) {
        return crash;
    }
    bool in_start = false, in_end = false;
    for (std::size_t i = inner; i < frames.size(); ++i) {
        const std::string& symbol = frames[i].symbol;
        // The innermost frame is often a transport's, so the phase is told by its callers:
        // mca_pml_..., ompi_mpi_init, PMPI_Init, main counts as the start.
        in_start = in_start || is_one_of(symbol, {"MPI_Init", "PMPI_Init", "MPI_Init_thread", "PMPI_Init_thread",
                                                  "ompi_mpi_init", "MPIR_Init_thread", "MPII_Init_thread"});
        in_end = in_end || is_one_of(symbol, {"MPI_Finalize", "PMPI_Finalize", "ompi_mpi_finalize", "MPIR_Finalize",
                                              "MPII_Finalize"});
    }
    // The innermost frame decides, not its callers: our own callback dying beneath MPI_Init is
    // still own_code.
    if (library_frame(frames[inner])) {
        crash.where = in_start ? Crash::Where::mpi_start : in_end ? Crash::Where::mpi_end : Crash::Where::mpi_library;
        // Looks outward for a library frame with a name, as the innermost may have none; if none
        // has, crash.frame stays empty and crash_words leaves out the parentheses.
        for (std::size_t i = inner; i < frames.size() && crash.frame.empty(); ++i) {
            if (library_frame(frames[i]) && !frames[i].symbol.empty()) {
                crash.frame = frames[i].symbol;
            }
        }
    } else {
        crash.where = Crash::Where::own_code;
        crash.frame = !frames[inner].symbol.empty() ? frames[inner].symbol : std::string(base_name(frames[inner].object));
    }
    return crash;
}

bool in_mpi_library(const Crash& crash)
{
    return crash.where == Crash::Where::mpi_start || crash.where == Crash::Where::mpi_end ||
           crash.where == Crash::Where::mpi_library;
}

std::string crash_words(const Crash& crash)
{
    // The name comes from a rank's output and may be of any length, so it is cut to 200 characters
    // before it is put in the sentence.
    const std::string frame = crash.frame.empty() ? "" : " (" + text::printable(crash.frame.substr(0, 200)) + ")";
    switch (crash.where) {
    case Crash::Where::mpi_start:
        return "crashed inside MPI_Init, in the MPI library" + frame + ": a fault of the MPI stack, not of this host";
    case Crash::Where::mpi_end:
        return "crashed inside MPI_Finalize, in the MPI library" + frame +
               ": a fault of the MPI stack, not of this host";
    case Crash::Where::mpi_library:
        return "crashed in the MPI library" + frame + ": a fault of the MPI stack, not of this host";
    case Crash::Where::own_code:
        return "crashed in the program's own code" + frame;
    case Crash::Where::unknown:
        break;
    }
    return "crashed" + (crash.signal.empty() ? std::string() : " (" + text::printable(crash.signal) + ")") +
           ", its backtrace naming no frame past the signal's handler";
}

const char* crash_code(const Crash& crash)
{
    switch (crash.where) {
    case Crash::Where::mpi_start:
        return "mpi_start_crash";
    case Crash::Where::mpi_end:
        return "mpi_end_crash";
    case Crash::Where::mpi_library:
        return "mpi_library_crash";
    case Crash::Where::own_code:
        return "own_code_crash";
    case Crash::Where::unknown:
        break;
    }
    return "crash";
}

bool mpi_library_crash_code(std::string_view code)
{
    // Asks crash_code for each library case, so the codes are spelt in one place only. A new
    // library value of Where has to be added here and in in_mpi_library.
    for (const Crash::Where where : {Crash::Where::mpi_start, Crash::Where::mpi_end, Crash::Where::mpi_library}) {
        Crash crash;
        crash.where = where;
        if (code == crash_code(crash)) {
            return true;
        }
    }
    return false;
}
