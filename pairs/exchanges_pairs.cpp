// SPDX-License-Identifier: BSD-3-Clause
// exchanges-pairs [--within SECONDS] [--repeat K] [--hosts MAP] [--detail] [--no-large]
// exchanges-pairs --where
// EXCHANGES_PROBE_TOKEN=T exchanges-pairs --probe ADDRESS:PORT[,...] --within SECONDS [--interfaces NAMES]
//
// The pairs round, exchanges-check's own MPI program: it tries every pair of hosts,
// so that a dead link shows even where the three programs never send. Every node says
// where it runs; the nodes learn which of them share a host; then, step by step (see
// round_plan.hpp), each node pings one node and answers the pings that come to it.
// With --repeat K the steps run K times, each try an even share of the round after the
// one before, so that a link down now and then meets some tries and not others.
// Every exchange is non-blocking and has a deadline, counted from its sending. A node
// prints a line for what the reader must place: a ping not answered, or answered late,
// one not heard, and each ping far slower than its fastest; the rest, in one summary,
// kept short, as a launcher that forwards a long line in pieces may interleave them
// with another node's. So a healthy round prints four lines a node, at any host count.
// With --detail every ping and every ping heard gets a line of its own. It goes on to its next
// step as soon as its ping is answered, or after a tenth of a deadline with it still on
// its way, so one dead link costs its sender a tenth of a deadline, and holds no one
// else's steps. A node answers every ping as soon as it has started, whoever sent it
// and for whichever step, so that its own late start or a step it is held up in delays
// no one else's round trip. Told MAP, the host of each rank in rank order ("0*2,1*2,2":
// ranks 0-1 on the first host, 2-3 on the second, 4 on the third), the nodes wait for
// one another a moment before the steps, and go on without those that do not come;
// without it they learn the hosts by gathering every node's key, which crosses the
// network along the library's own tree, and end the job where that fails. The whole
// round ends within SECONDS, by itself: in MPI_Finalize when every exchange worked, and
// otherwise through MPI_Abort once every node has had the time to print its lines (a
// library may not finalize with messages still on their way to a peer that never
// answered).
//
// With --where it is no MPI program but a plain command, which the check runs through
// the same launcher before anything else: it says where it runs, "host NAME KEY" (with
// "of SIZE" where the launcher's environment tells the job's size, "local L" where it
// tells how many ranks it put on this node, and "slurm NODE" where slurmd started it
// on the node Slurm calls NODE), and ends. The check
// learns every rank's host from that, and starts the round with MAP. The first rank on
// each node also reads the host's network counters, which the check reads again at its
// end, for what moved in between:
//   counters IFACE carrier_changes N rx_errors N rx_crc_errors N rx_dropped N tx_dropped N
//   counters tcp out_segments N retransmitted N
//
// With --probe it is no MPI program either: below MPI, for where MPI's own start fails,
// the first rank of each host tries every other host over TCP (probe.hpp).
//
// Its lines, each from the node that prints it, which they name first ("Node R: "),
// for a launcher that tags nothing:
//   host NAME KEY
//   hosts H
//   try T step S: node P answered in U us        ping to P, and P's answer back
//                                                 (with --detail, or a slow one)
//   try T step S: node P did not answer within M ms
//   try T step S: node Q was heard                Q's ping arrived and was answered
//                                                 (with --detail)
//   try T step S: node Q was not heard by the end of the round
//   try T steps S,S,...: nodes P,P,... did not answer within M ms
//   try T steps S,S,...: nodes Q,Q,... were not heard by the end of the round
//                                                 several of one try at once, each
//                                                 step with the node in its place
//   late: try T step S: node P answered in U us
//   large step D: node P sent nothing within M ms
//   large step D: node P sent nothing in M ms, against M ms at this host's slowest
//     rate: too soon to call it lost
//   large step D: node P sent B bytes in U us    (with --detail, or a slow one)
//   summary: answered A/P heard H/E min U median U p99 U max U pause U us
//                                                 every ping of this node's not told
//                                                 above was answered, or heard, in time;
//                                                 the pause is the most this node went
//                                                 unpolled; on a host's first node,
//     ; large: received C/S min R median R max R MB/s
//                                                 of the large messages settled, those
//                                                 that came, and their rates; and, where
//                                                 it asked for no more before the last,
//     ; large: stopped at step D of H: WHY
//   done
//   done; N exchanges failed: ending the job
//   hosts not learned within M ms: ending the job
//   not every node had started within M ms: going on

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <mpi.h>

#include "host_key.hpp"
#include "probe.hpp"
#include "round_plan.hpp"

namespace {

// Every ping carries its step, counted over all tries; its answer carries the step in
// its tag, from this one up to the library's MPI_TAG_UB, so that an answer that comes
// late can complete no later step's ping.
constexpr int kPingTag = 100;
constexpr int kFirstAnswerTag = 101;
// The exit status of a round that ends itself early.
constexpr int kEndedEarly = 3;
// How long a single step may wait at most: longer buys nothing but a slower verdict.
// A round trip on any network a cluster has takes microseconds to milliseconds, and
// one lost packet's retransmission 0.2 s; what comes later is counted as late.
constexpr double kLongestStep = 1.0;
// The share of a step's time a node waits for its ping's answer before it goes on to
// its next step, the ping still awaited: a dead path delays its sender by this much.
constexpr double kPatience = 0.1;
// The time to learn the hosts is this share of the round.
constexpr double kGatherShare = 0.25;
// Told the hosts, the nodes still wait for one another before the steps, as the
// gather would have them (a node still starting makes its peers' first round trips
// look slow), but only this long: where the wait crosses a cut path the steps name
// it, and the round goes on without a second launch.
constexpr double kLongestMeeting = 0.5;
// The share of the round kept, after the steps, for the messages still on their way.
// It is capped as the steps are: a link that retransmits has done so three times in
// 1.4 s (TCP's timeouts double from 0.2 s), four times in the last step's time and
// this, and longer only delays the verdict.
constexpr double kTailShare = 0.4;
constexpr double kLongestTail = 2.0;
// The time for every node's count of failures to come in, after the tail: one step's,
// up to half a second, which a sum across a working network takes a thousandth of.
constexpr double kLongestCount = 0.5;
// Pings awaited at once, from anyone.
constexpr int kListening = 16;
// Failed pings told together: at most this many a line, and none held back longer.
constexpr int kMostInLine = 64;
constexpr double kLongestHeld = 0.5;
// A ping whose round trip is this many times this node's fastest, and this long, is
// told on its own, for the reader to judge against the whole cluster. Not against the
// node's median: a host behind a slow link has a slow median, and its slow pings are
// the evidence.
constexpr double kSlowFactor = 10;
constexpr double kSlowUs = 5000;
// One message from each host to each other, above every library's rendezvous
// threshold (Open MPI's over TCP is 64 KiB, MPICH's 128 KiB): a path that drops large
// packets carries the small pings and not this, and its time tells the path's
// bandwidth. The first node of each host sends and takes them for it; a host asks
// each other host in turn for its message, so each host sends one and takes one at a
// time, and the network carries one block of pairs (a host and the one `step` hosts
// on) at a time. The first a host asks for is the smallest; the next as large as its
// share of the time holds at the rate the host has seen, up to the largest: over a
// slow link a large message holds the link, and the round, for seconds.
constexpr int kFirstLargeBytes = 160 << 10;
constexpr int kLargeBytes = 1 << 20;
constexpr int kLargeAskTag = 97;
constexpr int kLargeTag = 98;
// The round's three barriers (below), each with a tag of its own where the simulator
// has them made of messages.
constexpr int kMeetingTag = 91;
constexpr int kSettledTag = 92;
constexpr int kPrintedTag = 93;
// From its asking, a large message has a share of the time left for all of them, at
// least the first bound and at most the second.
constexpr double kLeastLarge = 0.25;
constexpr double kLongestLarge = 1.0;
// Or this many of the slowest round trip this node's pings to the sending host had, at
// least: over a path of long round trips a large message takes many of them.
constexpr double kLargeRoundTrips = 20;
// A large message not in by its deadline is waited on while the host asks for the next
// ones; past this many on their way at once, it asks for no more.
constexpr int kMostComing = 4;
// A message is asked for only where this many times what it would take at the slowest
// rate this host has seen fits in its share, and in the time left.
constexpr double kLargeMargin = 4;
// One that never came is lost only where it had its share and this many times what it
// would take at that rate: before that, over slow links that retransmit (the guests',
// at 0.2 MB/s, losing 5% of their segments under load, held a healthy 160 KiB over 2 s),
// it may be only slow.
constexpr double kLostFactor = 10;
// A large message this many times slower than this host's median is told on its own,
// for the reader to judge against the whole cluster's median (a narrow host's own are
// all slow, and its median says so). Not against its fastest: a host asked by two at
// once sends each at half its rate, and as the hosts drift apart over hundreds of
// steps, a healthy host's slowest come at a tenth of its fastest (on 256 simulated
// hosts, 14 of each host's 255 were told so, and 1.5 against its median).
constexpr double kNarrowFactor = 4;

// A ping this node sent, waiting for its answer.
struct Ping {
    MPI_Request request = MPI_REQUEST_NULL;
    int peer = 0;
    int step = 0;
    double sent = 0;
    bool overdue = false;
    int answer = 0;
};

// A barrier that a node awaits while it goes on serving its messages: MPI_Ibarrier.
// SimGrid's (3.32) lets a node through once the first node has come, not every node,
// and nodes that stop awaiting pings there call pings lost that were still on their
// way (450 at 256 simulated hosts). In the simulator it is made of messages along a
// binomial tree: each node's word goes up once its subtree's has come, and the first
// node's word that all have come goes back down, 2 log2 N messages deep.
struct Barrier {
    bool started = false;
    bool over = false;  // kept: a request completes once (and SimGrid's null is never done)
#ifdef EXCHANGES_SIMULATED
    int tag = 0;
    int parent = -1;  // none for the first node
    std::vector<int> children;
    std::vector<MPI_Request> from_children;
    MPI_Request from_parent = MPI_REQUEST_NULL;
    bool subtree_came = false;
    int word = 0;  // what the messages carry: nothing
#else
    MPI_Request request = MPI_REQUEST_NULL;
#endif
};

// A ping answered in time, kept for the summary rather than told.
struct Answered {
    int peer = 0;
    int step = 0;
    double us = 0;
};

// A posted receive for anyone's ping.
struct PingReceive {
    MPI_Request request = MPI_REQUEST_NULL;
    int step = 0;
};

struct Round {
    int node = 0;              // this node's rank
    int steps = 1;             // a try's steps
    double step_time = 0;
    std::list<Ping> pings;     // lists, where the receives' buffers stay put
    std::list<PingReceive> receives;
    std::vector<MPI_Request> sends;    // pings and answers still on their way
    Barrier meeting;  // every node started, where told the hosts
    // Every node's own pings answered or given up (await_pings), once each has said so.
    Barrier settled;
    std::set<std::pair<int, int>> heard;     // (node, step) of every ping that came
    std::set<std::pair<int, int>> expected;  // those the plan sends here, once known
    std::set<std::pair<int, int>> told;      // those said to have come
    bool plan_known = false;
    int failed = 0;            // exchanges of this node that never came
    // The longest this node went without looking at its messages (a busy host's core
    // taken from it, a blocked write): a round trip it was part of may be that much
    // longer, which the network has no part in.
    double last_look = 0;
    double longest_pause = 0;
    int tag_steps = 32767 - kFirstAnswerTag;  // the steps the answer tags tell apart
    bool detail = false;       // a line for every ping and every ping heard
    int pings_sent = 0;
    std::vector<Answered> answered;   // in time, not told on their own
    std::vector<double> round_trips_us;  // every answered ping's, late ones too
    bool large = false;               // this node sends and takes its host's large messages
    std::vector<char> large_out;      // what this host's large messages carry
    MPI_Request large_asked = MPI_REQUEST_NULL;  // another host's asking for one
    int large_asked_bytes = 0;
    // Large messages asked for and not in, each with its buffer, which is the library's
    // until it is: one too slow to call lost is awaited to the round's end, as its
    // sender awaits its send, and one lost that has begun to come cannot be called
    // back. Those in are kept as their times alone, and the sizes asked for as sent.
    struct Coming {
        MPI_Request request = MPI_REQUEST_NULL;
        std::vector<char> into;
        int step = 0, from = 0, bytes = 0;
        double asked = 0;
        bool lost = false;
    };
    std::list<Coming> large_coming;
    struct Took {
        int step = 0, from = 0, bytes = 0;
        double seconds = 0;
        double rate() const { return bytes / seconds; }  // bytes a second
    };
    std::vector<Took> large_took;
    double large_slowest_rate = 0;  // of those in; 0 before any is
    std::list<int> large_asked_for;
    // What came of them, said at the end of this node's summary, so that a healthy
    // node's lines stay as few at any host count.
    std::string large_summary;
};

int answer_tag(const Round& round, int step)
{
    return kFirstAnswerTag + step % round.tag_steps;
}

// This node comes to the barrier. Its messages, in the simulator, are let go of with
// the round's other sends as they complete.
void start_barrier(Round* round, Barrier* barrier, int tag)
{
    barrier->started = true;
#ifdef EXCHANGES_SIMULATED
    barrier->tag = tag;
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    for (int mask = 1; mask < size; mask <<= 1) {
        if (round->node & mask) {
            barrier->parent = round->node - mask;
            break;
        }
        if (round->node + mask < size) {
            barrier->children.push_back(round->node + mask);
        }
    }
    for (const int child : barrier->children) {
        barrier->from_children.emplace_back();
        MPI_Irecv(&barrier->word, 0, MPI_INT, child, tag, MPI_COMM_WORLD, &barrier->from_children.back());
    }
#else
    (void)round;
    (void)tag;
    MPI_Ibarrier(MPI_COMM_WORLD, &barrier->request);
#endif
}

// Whether every node has come to the barrier; false before this node has.
bool barrier_over(Round* round, Barrier* barrier)
{
    if (!barrier->started || barrier->over) {
        return barrier->over;
    }
    int done = 0;
#ifdef EXCHANGES_SIMULATED
    const auto send = [&](int to) {
        MPI_Request sent;
        MPI_Isend(&barrier->word, 0, MPI_INT, to, barrier->tag, MPI_COMM_WORLD, &sent);
        round->sends.push_back(sent);
    };
    if (!barrier->subtree_came) {
        // All at once, in one call: the requests stay as they are until all are done.
        if (!barrier->from_children.empty()) {
            MPI_Testall(static_cast<int>(barrier->from_children.size()), barrier->from_children.data(), &done,
                        MPI_STATUSES_IGNORE);
            if (!done) {
                return false;
            }
        }
        barrier->subtree_came = true;
        if (barrier->parent >= 0) {
            send(barrier->parent);
            MPI_Irecv(&barrier->word, 0, MPI_INT, barrier->parent, barrier->tag, MPI_COMM_WORLD,
                      &barrier->from_parent);
        }
    }
    if (barrier->parent >= 0) {
        MPI_Test(&barrier->from_parent, &done, MPI_STATUS_IGNORE);
        if (!done) {
            return false;
        }
    }
    for (const int child : barrier->children) {
        send(child);
    }
    barrier->over = true;
#else
    (void)round;
    MPI_Test(&barrier->request, &done, MPI_STATUS_IGNORE);
    barrier->over = done != 0;
#endif
    return barrier->over;
}

// One line of this node's, named by it. (The node is the round's, not a global: in a
// simulator every node may share one set of globals.)
void say(const Round& round, const char* text, ...) __attribute__((format(printf, 2, 3)));
void say(const Round& round, const char* text, ...)
{
    // Of any length: a host's name is as long as the site made it.
    va_list args;
    va_start(args, text);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, text, args);
    va_end(args);
    std::vector<char> line(static_cast<std::size_t>(std::max(length, 0)) + 1);
    std::vsnprintf(line.data(), line.size(), text, again);
    va_end(again);
    std::printf("Node %d: %s\n", round.node, line.data());
}

// Pings of one try told of together, in one line: at thousands of hosts a node that
// many paths fail prints a line for dozens of them, not one for each. A ping alone, and
// every ping with --detail, keeps a line of its own.
struct Batch {
    int try_number = -1;
    std::string steps, peers;
    int count = 0;
    double since = 0;  // when the first was taken
};

// "did not answer within 1000 ms" of one ping, "did not answer ..." of several too;
// "was not heard ..." of one, "were not heard ..." of several.
void tell_batch(const Round& round, Batch* batch, const char* one, const char* several)
{
    if (batch->count == 1) {
        say(round, "try %d step %s: node %s %s", batch->try_number, batch->steps.c_str(), batch->peers.c_str(), one);
    } else if (batch->count > 1) {
        say(round, "try %d steps %s: nodes %s %s", batch->try_number, batch->steps.c_str(), batch->peers.c_str(),
            several);
    }
    batch->count = 0;
    batch->steps.clear();
    batch->peers.clear();
}

void add_to_batch(const Round& round, Batch* batch, int step, int peer, const char* one, const char* several)
{
    const int try_number = step / round.steps;
    if (batch->count > 0 && batch->try_number != try_number) {
        tell_batch(round, batch, one, several);
    }
    if (batch->count == 0) {
        batch->try_number = try_number;
        batch->since = MPI_Wtime();
    }
    batch->steps += (batch->count ? "," : "") + std::to_string(step % round.steps);
    batch->peers += (batch->count ? "," : "") + std::to_string(peer);
    ++batch->count;
    if (batch->count >= (round.detail ? 1 : kMostInLine)) {
        tell_batch(round, batch, one, several);
    }
}

// Says, once, that a ping the plan sends here came.
void report_heard(Round* round, const std::pair<int, int>& ping)
{
    if (round->plan_known && round->expected.count(ping) && round->told.insert(ping).second && round->detail) {
        say(*round, "try %d step %d: node %d was heard", ping.second / round->steps,
            ping.second % round->steps, ping.first);
    }
}

// Once the plan is known: the pings that came before it.
void report_heard_so_far(Round* round)
{
    for (const auto& ping : round->heard) {
        report_heard(round, ping);
    }
}

// As many receives for pings posted as may still come.
void listen(Round* round)
{
    std::size_t wanted = kListening;
    if (round->plan_known) {
        const std::size_t to_come = round->expected.size() - std::min(round->expected.size(), round->told.size());
        wanted = std::min(wanted, to_come);
    } else {
        wanted = 1;
    }
    while (round->receives.size() < wanted) {
        round->receives.emplace_back();
        MPI_Irecv(&round->receives.back().step, 1, MPI_INT, MPI_ANY_SOURCE, kPingTag, MPI_COMM_WORLD,
                  &round->receives.back().request);
    }
}

// Answers the pings that came, notes the answers to this node's own, and lets go of the
// sends that have gone; true when a ping or an answer came. The receives are tested at
// once, until nothing more has come: one call of the library's for all, not one for
// each (in the simulator each test is a turn of the whole simulated cluster). The sends
// each on their own, as few as are still on their way: the simulator's test of many at
// once never sees one it has let go of by itself (a short send, "detached").
bool serve(Round* round)
{
    std::vector<MPI_Request> awaited;
    std::vector<std::list<PingReceive>::iterator> receives;
    std::vector<std::list<Ping>::iterator> pings;
    for (auto receive = round->receives.begin(); receive != round->receives.end(); ++receive) {
        receives.push_back(receive);
        awaited.push_back(receive->request);
    }
    for (auto ping = round->pings.begin(); ping != round->pings.end(); ++ping) {
        pings.push_back(ping);
        awaited.push_back(ping->request);
    }
    const std::size_t asked_at = awaited.size();
    if (round->large) {
        awaited.push_back(round->large_asked);
    }
    bool any = false;
    std::vector<std::pair<int, int>> came;  // told once the round trips are timed
    while (!awaited.empty()) {
        int index = MPI_UNDEFINED;
        int done = 0;
        MPI_Status status;
        MPI_Testany(static_cast<int>(awaited.size()), awaited.data(), &index, &done, &status);
        if (!done || index == MPI_UNDEFINED) {
            break;
        }
        any = true;
        const std::size_t at = static_cast<std::size_t>(index);
        if (at < receives.size()) {
            const auto receive = receives[at];
            came.emplace_back(status.MPI_SOURCE, receive->step);
            round->heard.insert(came.back());
            MPI_Request answer;
            MPI_Isend(&receive->step, 0, MPI_INT, status.MPI_SOURCE, answer_tag(*round, receive->step),
                      MPI_COMM_WORLD, &answer);
            round->sends.push_back(answer);
            round->receives.erase(receive);
            continue;
        }
        if (at == asked_at) {
            // Another host's first node asks for this host's large message, of the size
            // it says: it goes now, and the asking is awaited again.
            MPI_Request large;
            MPI_Isend(round->large_out.data(), std::clamp(round->large_asked_bytes, 1, kLargeBytes), MPI_BYTE,
                      status.MPI_SOURCE, kLargeTag, MPI_COMM_WORLD, &large);
            round->sends.push_back(large);
            MPI_Irecv(&round->large_asked_bytes, 1, MPI_INT, MPI_ANY_SOURCE, kLargeAskTag, MPI_COMM_WORLD,
                      &round->large_asked);
            continue;
        }
        const auto ping = pings[at - receives.size()];
        const double us = (MPI_Wtime() - ping->sent) * 1e6;
        round->round_trips_us.push_back(us);
        if (ping->overdue || round->detail) {
            say(*round, "%stry %d step %d: node %d answered in %.0f us", ping->overdue ? "late: " : "",
                ping->step / round->steps, ping->step % round->steps, ping->peer, us);
        } else {
            round->answered.push_back({ping->peer, ping->step, us});
        }
        round->pings.erase(ping);
    }
    // Only the sends still on their way are kept.
    const auto gone = [](MPI_Request& send) {
        int done = 0;
        MPI_Test(&send, &done, MPI_STATUS_IGNORE);
        return done != 0;
    };
    round->sends.erase(std::remove_if(round->sends.begin(), round->sends.end(), gone), round->sends.end());
    for (const auto& ping : came) {
        report_heard(round, ping);
    }
    if (any) {
        listen(round);
    }
#ifdef EXCHANGES_SIMULATED
    // A barrier made of messages goes on only where it is looked at, as a library's own
    // goes on in any of its calls, whatever this node awaits meanwhile.
    barrier_over(round, &round->meeting);
    barrier_over(round, &round->settled);
#endif
    return any;
}

// A moment for the other nodes of a crowded host. In the simulator all nodes run in one
// process, each in its turn: a real sleep there gives the core to no one and only
// stretches the run, while the simulated one is the pause a real node makes.
void pause_for_others()
{
#ifdef EXCHANGES_SIMULATED
    smpi_usleep(100);
#else
    usleep(100);
#endif
}

// Serves until `done` holds or the deadline has passed; true when `done` held.
template <typename Done>
bool serve_until(Round* round, double deadline, Done done)
{
    // `done` is asked once a turn: a request it completes is gone for the next ask (and
    // SimGrid's MPI_Test of a null request says it is not done).
    bool finished = done();
    while (!finished && MPI_Wtime() < deadline) {
        const double now = MPI_Wtime();
        if (round->last_look > 0) {
            round->longest_pause = std::max(round->longest_pause, now - round->last_look);
        }
        round->last_look = now;
        if (!serve(round)) {
            pause_for_others();
        }
        finished = done();
    }
    return finished;
}

double number_option(int argc, char** argv, const char* name, double otherwise)
{
    const char* text = probe::command_option(argc, argv, name);
    return text ? std::strtod(text, nullptr) : otherwise;
}

// "0*2,1*2,2" read as one key per rank; empty when it does not cover `size` ranks.
std::vector<std::uint64_t> read_host_map(const char* map, int size)
{
    std::vector<std::uint64_t> keys;
    const char* at = map;
    while (*at) {
        char* end = nullptr;
        const unsigned long long host = std::strtoull(at, &end, 10);
        long count = 1;
        if (*end == '*') {
            count = std::strtol(end + 1, &end, 10);
        }
        if (end == at || count < 1 ||
            keys.size() + static_cast<std::size_t>(count) > static_cast<std::size_t>(size) ||
            (*end != ',' && *end != '\0')) {
            return {};
        }
        keys.insert(keys.end(), static_cast<std::size_t>(count), host);
        at = *end == ',' ? end + 1 : end;
    }
    return keys.size() == static_cast<std::size_t>(size) ? keys : std::vector<std::uint64_t>{};
}

// The first rank of its node, as the launcher numbers them, or a launcher that does not
// say: only one rank of a host need read its counters.
bool first_on_node()
{
    for (const char* variable : {"OMPI_COMM_WORLD_LOCAL_RANK", "MPI_LOCALRANKID", "SLURM_LOCALID"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return std::strcmp(value, "0") == 0;
        }
    }
    return true;
}

// The host's network counters: each interface's (but the loopback's), at most a few
// dozen of them, and TCP's segments sent and retransmitted.
void say_counters()
{
    constexpr int kMostInterfaces = 32;
    std::vector<std::string> names;
    if (DIR* folder = opendir("/sys/class/net")) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "lo" && name.find_first_of(" \t\n") == std::string::npos) {
                names.push_back(name);
            }
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    names.resize(std::min<std::size_t>(names.size(), kMostInterfaces));
    for (const std::string& name : names) {
        std::string line = "counters " + name;
        for (const char* counter : {"carrier_changes", "statistics/rx_errors", "statistics/rx_crc_errors",
                                    "statistics/rx_dropped", "statistics/tx_dropped"}) {
            const std::string text = read_text(("/sys/class/net/" + name + "/" + counter).c_str());
            char* end = nullptr;
            const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
            if (end != text.c_str()) {
                const char* slash = std::strrchr(counter, '/');
                line += std::string(" ") + (slash ? slash + 1 : counter) + " " + std::to_string(value);
            }
        }
        std::printf("%s\n", line.c_str());
    }
    // /proc/net/snmp: a line of TCP's field names, then one of its values.
    const std::string snmp = read_text("/proc/net/snmp");
    const std::size_t names_at = snmp.find("Tcp: ");
    const std::size_t values_at = names_at == std::string::npos ? names_at : snmp.find("Tcp: ", names_at + 5);
    if (values_at != std::string::npos) {
        std::vector<std::string> fields, values;
        for (auto [at, into] : {std::pair{names_at, &fields}, std::pair{values_at, &values}}) {
            const std::string line = snmp.substr(at + 5, snmp.find('\n', at) - at - 5);
            std::size_t from = 0;
            while (from < line.size()) {
                const std::size_t blank = std::min(line.find(' ', from), line.size());
                into->push_back(line.substr(from, blank - from));
                from = blank + 1;
            }
        }
        std::string out, retransmitted;
        for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
            out = fields[i] == "OutSegs" ? values[i] : out;
            retransmitted = fields[i] == "RetransSegs" ? values[i] : retransmitted;
        }
        if (!out.empty() && !retransmitted.empty()) {
            std::printf("counters tcp out_segments %s retransmitted %s\n", out.c_str(), retransmitted.c_str());
        }
    }
}

// Where this process runs, as the round's nodes say it, without MPI: for the check's
// placement job, a plain command run through the launcher.
void say_where()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        std::strcpy(name, "?");
    }
    std::string size;
    for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_STEP_NUM_TASKS", "SLURM_NTASKS"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            size = std::string(" of ") + value;
            break;
        }
    }
    // How many ranks the launcher put on this node as it sees its nodes: fewer than
    // run on this kernel where the launch lists one host under two names or addresses.
    std::string local;
    for (const char* variable : {"OMPI_COMM_WORLD_LOCAL_SIZE", "MPI_LOCALNRANKS"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            local = std::string(" local ") + value;
            break;
        }
    }
    // The node's name in Slurm, where slurmd started this task: the name that Slurm's
    // commands take, which need not be the host's own.
    std::string slurm;
    const char* node_name = std::getenv("SLURMD_NODENAME");
    if (node_name && *node_name && std::strchr(node_name, ' ') == nullptr) {
        slurm = std::string(" slurm ") + node_name;
    }
    std::printf("host %s %016llx%s%s%s\n", name, static_cast<unsigned long long>(host_key(name)), size.c_str(),
                local.c_str(), slurm.c_str());
    if (first_on_node()) {
        say_counters();
    }
}

// Ends the job, every node's lines printed.
[[noreturn]] void end_job()
{
    std::fflush(stdout);
    MPI_Abort(MPI_COMM_WORLD, kEndedEarly);
    std::exit(kEndedEarly);
}

// True once every node has come to the meeting before the steps (or none was held).
bool met_everyone(Round* round)
{
    return !round->meeting.started || barrier_over(round, &round->meeting);
}

// Which nodes share a host: as told by MAP, or every node's key, gathered within a
// share of the time. A node that cannot learn them ends the job.
std::vector<std::uint64_t> learn_hosts(Round* round, const char* host_map, int size, std::uint64_t key,
                                       double deadline, double gather_ms)
{
    if (host_map) {
        std::vector<std::uint64_t> keys = read_host_map(host_map, size);
        if (keys.empty()) {
            say(*round, "hosts not learned: \"%s\" is no host map of %d nodes: ending the job", host_map, size);
            end_job();
        }
        const double from = MPI_Wtime();
        const double meet_by = std::min(deadline, from + kLongestMeeting);
        start_barrier(round, &round->meeting, kMeetingTag);
        const bool met = serve_until(round, meet_by, [&] { return met_everyone(round); });
        if (!met) {
            say(*round, "not every node had started within %.0f ms: going on", (meet_by - from) * 1e3);
        }
        // The meeting is the library's own start, its first connections made (behind a
        // slow link Open MPI 5 holds a node in them), not a pause of the host's.
        round->longest_pause = 0;
        round->last_look = 0;
        return keys;
    }
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(size));
    MPI_Request gathering;
    MPI_Iallgather(&key, 1, MPI_UINT64_T, keys.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD, &gathering);
    const bool gathered = serve_until(round, deadline, [&] {
        int done = 0;
        MPI_Test(&gathering, &done, MPI_STATUS_IGNORE);
        return done != 0;
    });
    if (!gathered) {
        say(*round, "hosts not learned within %.0f ms: ending the job", gather_ms);
        end_job();
    }
    return keys;
}

// The pings the plan sends to this node, over every try, so that each is told once.
void expect_pings(Round* round, const RoundPlan& plan, int all_steps)
{
    for (int step = 0; step < all_steps; ++step) {
        for (const int from : plan.peers(round->node, step % round->steps).pinged_by) {
            round->expected.insert({from, step});
        }
    }
    round->plan_known = true;
    report_heard_so_far(round);
    listen(round);
}

// The steps in turn, a ping each: a node goes on to its next step once its ping is
// answered, or after `patience` with it still on its way, and each ping has a step's
// time from its sending to be answered. So a dead path costs its sender one patience,
// not a step, and holds no one else; every node has sent its last ping by
// `all_steps` patiences after its steps began, and fewer than a step's time over
// patience are ever awaited at once. Each try starts `try_every` after the one before
// it, from `steps_from`: spread over the round, the tries meet a link that is down for a
// second or two now and then. `payloads` hold what the pings carry until they are sent.
void ping_each_step(Round* round, const RoundPlan& plan, int all_steps, double patience, double steps_from,
                    double try_every, std::vector<int>* payloads)
{
    // Each ping still awaited past its time, told once, with those of the last moments.
    char unanswered[64];
    std::snprintf(unanswered, sizeof unanswered, "did not answer within %.0f ms", round->step_time * 1e3);
    Batch overdue;
    const auto tell_overdue = [&] {
        const double now = MPI_Wtime();
        for (Ping& waiting : round->pings) {
            if (!waiting.overdue && now >= waiting.sent + round->step_time) {
                waiting.overdue = true;
                add_to_batch(*round, &overdue, waiting.step, waiting.peer, unanswered, unanswered);
            }
        }
        if (overdue.count > 0 && now >= overdue.since + kLongestHeld) {
            tell_batch(*round, &overdue, unanswered, unanswered);
        }
    };
    const auto none_awaited = [&](int step) {
        tell_overdue();
        return std::none_of(round->pings.begin(), round->pings.end(), [&](const Ping& waiting) {
            return !waiting.overdue && (step < 0 || waiting.step == step);
        });
    };
    payloads->assign(static_cast<std::size_t>(all_steps), 0);
    for (int step = 0; step < all_steps; ++step) {
        if (step > 0 && step % round->steps == 0) {
            // Answers that come meanwhile count where they are: late, if they are.
            serve_until(round, steps_from + (step / round->steps) * try_every, [&] {
                tell_overdue();
                return false;
            });
        }
        const StepPeers peers = plan.peers(round->node, step % round->steps);
        if (peers.ping < 0) {
            continue;
        }
        (*payloads)[static_cast<std::size_t>(step)] = step;
        round->pings.emplace_back();
        Ping& ping = round->pings.back();
        ping.peer = peers.ping;
        ping.step = step;
        ping.sent = MPI_Wtime();
        MPI_Irecv(&ping.answer, 0, MPI_INT, peers.ping, answer_tag(*round, step), MPI_COMM_WORLD, &ping.request);
        MPI_Request sent;
        MPI_Isend(&(*payloads)[static_cast<std::size_t>(step)], 1, MPI_INT, peers.ping, kPingTag, MPI_COMM_WORLD,
                  &sent);
        round->sends.push_back(sent);
        ++round->pings_sent;
        serve_until(round, ping.sent + patience, [&] { return none_awaited(step); });
    }
    // The last pings answered, or their time up.
    serve_until(round, MPI_Wtime() + round->step_time, [&] { return none_awaited(-1); });
    tell_overdue();
    tell_batch(*round, &overdue, unanswered, unanswered);
}

// Whether every node has said its own pings are settled.
bool settled_everywhere(Round* round)
{
    return barrier_over(round, &round->settled);
}

// What is still on its way (a lossy link retransmits, seconds apart) until `heard_by`;
// then the pings that never came, each told. Each of this node's own pings has
// `window` from its sending to be answered, late or not; once every one is answered or
// past it, the node says so in a barrier. Once every node has, no ping still awaited
// here is coming: its sender has given it up, and counts it failed. So one dead path
// holds the round for its own pings' time, not to the round's end; a barrier that
// crosses it ends at `heard_by`, as before.
void await_pings(Round* round, double heard_by, double window)
{
    const auto say_settled = [&] {
        if (!round->settled.started) {
            start_barrier(round, &round->settled, kSettledTag);
        }
    };
    serve_until(round, heard_by, [&] {
        const double now = MPI_Wtime();
        const bool own_settled = std::all_of(round->pings.begin(), round->pings.end(),
                                             [&](const Ping& ping) { return now >= ping.sent + window; });
        if (own_settled) {
            say_settled();
        }
        return settled_everywhere(round) || (own_settled && round->told.size() == round->expected.size());
    });
    say_settled();  // every node takes part, in the same order of collectives
    const char* one = "was not heard by the end of the round";
    const char* several = "were not heard by the end of the round";
    std::vector<std::pair<int, int>> unheard;  // (step, node), a try's together
    for (const auto& ping : round->expected) {
        if (!round->told.count(ping)) {
            ++round->failed;
            unheard.emplace_back(ping.second, ping.first);
        }
    }
    std::sort(unheard.begin(), unheard.end());
    Batch not_heard;
    for (const auto& [step, node] : unheard) {
        add_to_batch(*round, &not_heard, step, node, one, several);
    }
    tell_batch(*round, &not_heard, one, several);
}

// Whether every large message asked for is in, or lost, as far as is known: each that
// has come is moved to those in, with its time, and its buffer goes (a host's first
// node takes one from every other host). One too slow to call lost is awaited to the
// round's end, as its sender awaits its send.
bool large_in(Round* round)
{
    bool all = true;
    for (auto message = round->large_coming.begin(); message != round->large_coming.end();) {
        int finished = 0;
        if (!message->lost && MPI_Test(&message->request, &finished, MPI_STATUS_IGNORE) == MPI_SUCCESS &&
            finished) {
            const Round::Took& took = round->large_took.emplace_back(
                Round::Took{message->step, message->from, message->bytes, MPI_Wtime() - message->asked});
            round->large_slowest_rate = round->large_slowest_rate == 0
                                            ? took.rate()
                                            : std::min(round->large_slowest_rate, took.rate());
            message = round->large_coming.erase(message);
            continue;
        }
        all = all && message->lost;  // a lost one: the round has failed
        ++message;
    }
    return all;
}

// This host's large messages, for its first node: each other host's asked for in turn,
// `step` hosts back, each with `each` seconds from its asking before the next is asked
// for, until `ends`; but not from a host that this node's ping went unanswered past
// its deadline: that path is told already, and a large message would only wait on it;
// and none once, at the slowest rate seen, the next would not come by `ends`. What came
// is told where slow, for the reader; what did not is lost where it had several times
// what it would take at that rate, and otherwise too soon to tell, and claimed of by
// nothing; then what came of what was settled, in one line.
void take_large(Round* round, const RoundPlan& plan, double each, double ends)
{
    const int host = plan.host_of(round->node);
    const int others = plan.hosts() - 1;
    std::vector<char> troubled(static_cast<std::size_t>(plan.hosts()), 0);
    std::vector<double> slowest_s(static_cast<std::size_t>(plan.hosts()), 0);  // of this node's pings there
    for (const Ping& ping : round->pings) {
        if (ping.overdue) {
            troubled[static_cast<std::size_t>(plan.host_of(ping.peer))] = 1;
        }
    }
    for (const Answered& ping : round->answered) {
        double& slowest = slowest_s[static_cast<std::size_t>(plan.host_of(ping.peer))];
        slowest = std::max(slowest, ping.us / 1e6);
    }
    std::list<Round::Coming>& coming = round->large_coming;
    const double& slowest_rate = round->large_slowest_rate;
    int last = 0;
    std::string stopped;
    for (int step = 1; step <= others; last = step++) {
        if (MPI_Wtime() + kLeastLarge > ends) {
            stopped = "the round's time for them ran out";
            break;
        }
        const int from_host = (host - step + plan.hosts()) % plan.hosts();
        if (troubled[static_cast<std::size_t>(from_host)]) {
            continue;
        }
        large_in(round);
        if (static_cast<int>(coming.size()) >= kMostComing) {
            stopped = std::to_string(coming.size()) + " large messages on their way at once";
            break;
        }
        int bytes = kFirstLargeBytes;
        if (const double rate = slowest_rate; rate > 0) {
            bytes = static_cast<int>(std::clamp(rate * each / kLargeMargin, double{kFirstLargeBytes}, double{kLargeBytes}));
            if (MPI_Wtime() + kLargeMargin * bytes / rate > ends) {
                char why[80];
                std::snprintf(why, sizeof why, "at %.1f MB/s the next would not come in the round's time", rate / 1e6);
                stopped = why;
                break;
            }
        }
        Round::Coming& message = coming.emplace_back();
        message.step = step;
        message.from = plan.members(from_host).front();
        message.bytes = bytes;
        message.into.assign(static_cast<std::size_t>(bytes), 0);
        MPI_Irecv(message.into.data(), bytes, MPI_BYTE, message.from, kLargeTag, MPI_COMM_WORLD, &message.request);
        message.asked = MPI_Wtime();
        MPI_Request ask;
        MPI_Isend(&round->large_asked_for.emplace_back(bytes), 1, MPI_INT, message.from, kLargeAskTag, MPI_COMM_WORLD,
                  &ask);
        round->sends.push_back(ask);
        const double within = std::max(each, kLargeRoundTrips * slowest_s[static_cast<std::size_t>(from_host)]);
        const std::size_t took = round->large_took.size();
        // In once it is among those in: the others are still on their way, or lost.
        serve_until(round, std::min(ends, message.asked + within), [&] {
            large_in(round);
            return std::any_of(round->large_took.begin() + static_cast<std::ptrdiff_t>(took),
                               round->large_took.end(), [&](const Round::Took& in) { return in.step == step; });
        });
    }
    // What is still on its way has the rest of the time, or until it is surely lost:
    // it had several times what it takes at the slowest rate seen, and its share.
    const auto lost = [&](const Round::Coming& message, double rate, double now) {
        return rate > 0 && now - message.asked >= std::max(each, kLostFactor * message.bytes / rate);
    };
    serve_until(round, ends, [&] {
        if (large_in(round)) {
            return true;
        }
        const double now = MPI_Wtime();
        return std::all_of(coming.begin(), coming.end(),
                           [&](const Round::Coming& message) { return lost(message, slowest_rate, now); });
    });
    large_in(round);
    const double rate = slowest_rate;
    const double now = MPI_Wtime();
    std::vector<double> rates;  // bytes a microsecond: megabytes a second
    for (const Round::Took& took : round->large_took) {
        rates.push_back(took.rate() / 1e6);
    }
    std::size_t settled = rates.size();  // in, or lost
    for (Round::Coming& message : coming) {
        const double waited_ms = (now - message.asked) * 1e3;
        if (!lost(message, rate, now)) {
            // Awaited to the round's end, as its sender awaits its send.
            say(*round, "large step %d: node %d sent nothing in %.0f ms, against %.0f ms at this host's slowest "
                        "rate: too soon to call it lost", message.step, message.from, waited_ms,
                rate > 0 ? message.bytes / rate * 1e3 : 0.0);
            continue;
        }
        ++settled;
        ++round->failed;
        say(*round, "large step %d: node %d sent nothing within %.0f ms", message.step, message.from, waited_ms);
        // Called back where it has not begun to come; one that has keeps its buffer, and
        // the asking its number, until the job ends (this failure ends it).
        MPI_Cancel(&message.request);
        message.lost = true;
    }
    std::sort(rates.begin(), rates.end());
    for (const Round::Took& took : round->large_took) {
        if (round->detail || took.rate() / 1e6 < rates[rates.size() / 2] / kNarrowFactor) {
            say(*round, "large step %d: node %d sent %d bytes in %.0f us", took.step, took.from, took.bytes,
                took.seconds * 1e6);
        }
    }
    char said[160];
    std::snprintf(said, sizeof said, "; large: received %zu/%zu", rates.size(), settled);
    round->large_summary = said;
    if (!rates.empty()) {
        // The upper median: of two, a narrow host's one slow peer is not the host's.
        std::snprintf(said, sizeof said, " min %.1f median %.1f max %.1f MB/s", rates.front(),
                      rates[rates.size() / 2], rates.back());
        round->large_summary += said;
    }
    if (!stopped.empty()) {
        std::snprintf(said, sizeof said, "; large: stopped at step %d of %d: ", last + 1, others);
        round->large_summary += said + stopped;
    }
}

// The value below which `share` of the sorted `values` lie.
double quantile(const std::vector<double>& sorted, double share)
{
    return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
}

// The pings in time far slower than this node's fastest, one by one, then what this
// node sent and heard in one line.
void summarise(const Round& round)
{
    std::vector<double> trips = round.round_trips_us;
    std::sort(trips.begin(), trips.end());
    const double usual = trips.empty() ? 0 : trips[(trips.size() - 1) / 2];
    for (const Answered& ping : round.answered) {
        if (ping.us > kSlowFactor * trips.front() && ping.us > kSlowUs) {
            say(round, "try %d step %d: node %d answered in %.0f us", ping.step / round.steps,
                ping.step % round.steps, ping.peer, ping.us);
        }
    }
    char trips_text[160] = "";
    if (!trips.empty()) {
        std::snprintf(trips_text, sizeof trips_text, " min %.0f median %.0f p99 %.0f max %.0f", trips.front(), usual,
                      quantile(trips, 0.99), trips.back());
    }
    say(round, "summary: answered %zu/%d heard %zu/%zu%s pause %.0f us%s", trips.size(), round.pings_sent,
        round.told.size(), round.expected.size(), trips_text, round.longest_pause * 1e6,
        round.large_summary.c_str());
}

// A round where anything failed, or a send never went: this node's lines, then, for a
// bounded time, a wait until every other node has printed too, and only then the end
// of the job.
[[noreturn]] void end_failed_round(Round* round, int failed_anywhere)
{
    summarise(*round);
    if (failed_anywhere > 0) {
        say(*round, "done; %d exchanges failed: ending the job", failed_anywhere);
    } else {
        say(*round, "done; a message from or to this node did not end in time: ending the job");
    }
    std::fflush(stdout);
    Barrier printed;
    start_barrier(round, &printed, kPrintedTag);
    serve_until(round, MPI_Wtime() + std::min(round->step_time, kLongestCount),
                [&] { return barrier_over(round, &printed); });
    end_job();
}

// Every node's count of what never came (what came late is slow, not lost), summed on
// every node by `round_ends`; the pings and answers sent seen out. A round where
// anything failed ends the job; one where all worked returns, for MPI_Finalize.
void end_round(Round* round, double round_ends)
{
    round->failed += static_cast<int>(round->pings.size());
    // Summed up to the first node, then handed down from it: a reduction and a broadcast
    // go along a tree in any library, where the simulator's non-blocking sum sends
    // every node's count to every other.
    int failed_here = 0;
    int failed_anywhere = 0;
    MPI_Request summing = MPI_REQUEST_NULL;
    MPI_Request spreading = MPI_REQUEST_NULL;
    MPI_Ireduce(&round->failed, &failed_here, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD, &summing);
    const auto spread = [&] { MPI_Ibcast(&failed_anywhere, 1, MPI_INT, 0, MPI_COMM_WORLD, &spreading); };
    if (round->node != 0) {
        spread();
    }
    // The meeting before the steps, where it was late, is over by now if every path
    // worked.
    bool sum_came = false;
    bool sum_spread = false;
    const bool summed = serve_until(round, round_ends, [&] {
        int done = 0;
        if (!sum_came) {
            MPI_Test(&summing, &done, MPI_STATUS_IGNORE);
            sum_came = done != 0;
            if (sum_came && round->node == 0) {
                failed_anywhere = failed_here;
                spread();
            }
        }
        if (sum_came && !sum_spread) {
            MPI_Test(&spreading, &done, MPI_STATUS_IGNORE);
            sum_spread = done != 0;
        }
        // Where all worked, the barrier of settled pings ends before MPI_Finalize; where
        // anything failed, the job ends without it, which may cross the failed path.
        return sum_spread && (failed_anywhere > 0 || settled_everywhere(round)) && met_everyone(round);
    });
    if (!summed) {
        summarise(*round);
        say(*round, "done; not every node's count came in time: ending the job");
        end_job();
    }
    // Where anything failed, this node's lines go out now, not after its sends: a ping
    // to a peer past a cut path is never sent, and a node waiting on it was killed by
    // the others' abort before it had summed its round up. A send that never went, or a
    // large message awaited that never came, fails the round too.
    if (failed_anywhere > 0 || !round->pings.empty() ||
        !serve_until(round, round_ends + round->step_time,
                     [&] { return large_in(round) && round->sends.empty(); })) {
        end_failed_round(round, failed_anywhere);
    }
    summarise(*round);
    // No ping is still to come, nor any asking for a large message: the receives left
    // for them go.
    for (PingReceive& receive : round->receives) {
        MPI_Cancel(&receive.request);
        MPI_Wait(&receive.request, MPI_STATUS_IGNORE);
    }
    if (round->large) {
        MPI_Cancel(&round->large_asked);
        MPI_Wait(&round->large_asked, MPI_STATUS_IGNORE);
    }
    say(*round, "done");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: exchanges-pairs [--within SECONDS] [--repeat K] [--hosts MAP] [--detail] [--no-large]\n"
                    "       exchanges-pairs --where\n"
                    "       EXCHANGES_PROBE_TOKEN=T exchanges-pairs --probe ADDRESS:PORT[,...] --within SECONDS "
                    "[--interfaces NAMES]\n"
                    "exchanges-check's pairs round: started by an MPI launcher, it tries every pair of hosts.\n");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--where") == 0) {
        say_where();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
        if (!first_on_node()) {
            return 0;  // one probe a host
        }
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) {
            std::strcpy(name, "?");
        }
        return probe::run(argc, argv, name, host_key_text(host_key(name)));
    }
    const double within = std::max(number_option(argc, argv, "--within", 20), 0.1);
    const int tries = std::max(static_cast<int>(number_option(argc, argv, "--repeat", 1)), 1);
    const char* host_map = probe::command_option(argc, argv, "--hosts");
    bool detail = false;
    // In the simulator a large message a pair is the square of the hosts in megabytes
    // of flows to model: asked for there, not by default.
#ifdef EXCHANGES_SIMULATED
    bool large = false;
#else
    bool large = true;
#endif
    for (int i = 1; i < argc; ++i) {
        detail = detail || std::strcmp(argv[i], "--detail") == 0;
        large = (large && std::strcmp(argv[i], "--no-large") != 0) || std::strcmp(argv[i], "--large") == 0;
    }
    // Each line reaches the launcher as soon as it is printed, even if the job dies.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    MPI_Init(&argc, &argv);
    const double started = MPI_Wtime();
    Round round;
    round.detail = detail;
    int size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &round.node);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    int* tag_ub = nullptr;
    int has_tag_ub = 0;
    MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &tag_ub, &has_tag_ub);
    if (has_tag_ub && tag_ub && *tag_ub > round.tag_steps + kFirstAnswerTag) {
        round.tag_steps = *tag_ub - kFirstAnswerTag;
    }
    // From now on this node answers whoever pings it.
    listen(&round);

    // Where this node runs, said before anything crosses the network, with the job's
    // size, so that a reader missing some nodes' lines knows it.
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    int name_length = 0;
    MPI_Get_processor_name(name, &name_length);
    const std::uint64_t key = host_key(name);
    say(round, "host %s %016llx of %d", name, static_cast<unsigned long long>(key), size);

    // Which nodes share a host, and so the plan of the round.
    const RoundPlan plan(learn_hosts(&round, host_map, size, key, started + within * kGatherShare,
                                     within * kGatherShare * 1e3));
    say(round, "hosts %d", plan.hosts());
    round.steps = plan.steps();
    const int all_steps = tries * round.steps;
    expect_pings(&round, plan, all_steps);
    // The first node of each host of several sends and takes its host's large messages,
    // and is asked for them from now on.
    round.large = large && plan.hosts() > 1 && plan.members(plan.host_of(round.node)).front() == round.node;
    if (round.large) {
        round.large_out.assign(static_cast<std::size_t>(kLargeBytes), 1);
        MPI_Irecv(&round.large_asked_bytes, 1, MPI_INT, MPI_ANY_SOURCE, kLargeAskTag, MPI_COMM_WORLD,
                  &round.large_asked);
    }

    // The steps; then a good share of the time for what is still on its way, and a
    // short time for the count of failures.
    const double steps_from = MPI_Wtime();
    const double time_left = started + within - steps_from;
    round.step_time = std::min(kLongestStep, time_left * (1 - kTailShare) / (all_steps * kPatience + 1));
    // The tries spread over what the steps may take, each a try's worst time at least.
    const double try_time = round.steps * round.step_time * kPatience;
    const double span = time_left * (1 - kTailShare) - round.step_time;
    const double try_every = tries > 1 ? std::max(try_time, (span - try_time) / (tries - 1)) : 0;
    std::vector<int> payloads;
    ping_each_step(&round, plan, all_steps, round.step_time * kPatience, steps_from, try_every, &payloads);
    const double tail = std::min(kLongestTail, time_left * kTailShare);
    const double heard_by = steps_from + (tries - 1) * try_every + try_time + round.step_time + tail;
    // The large messages in the time kept for what is still on its way, which they
    // serve too: a round no longer for them, where a cut path holds its count.
    if (round.large) {
        const double each = std::clamp((heard_by - MPI_Wtime()) / (plan.hosts() - 1), kLeastLarge, kLongestLarge);
        take_large(&round, plan, each, heard_by);
    }
    await_pings(&round, heard_by, round.step_time + tail);
    end_round(&round, heard_by + std::min(round.step_time, kLongestCount));
    MPI_Finalize();
    return 0;
}
