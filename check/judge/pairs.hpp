// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The pairs round read back (exchanges-pairs, see pairs/): where every rank runs, told
// by host key so that hosts sharing a name stay apart, and what each ordered pair of
// hosts showed: which messages got through, which did not, which came late, and how
// long the round trips took. Then, in words, which host or link is at fault.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "read/output.hpp"

namespace pairs {

// Where the ranks run, from their "host NAME KEY [of SIZE] [local L]" lines.
struct Placement {
    std::map<int, std::string> label;  // rank -> host label, unique per host
    std::map<int, int> host;           // rank -> host index, by first rank
    std::vector<std::string> hosts;    // labels by host index
    std::map<std::string, int> host_of_key;  // each host's key, as its ranks told it -> index
    std::vector<std::string> shared_names;  // names that several hosts share
    int world = 0;  // the job's size as its nodes told it, 0 where none did
    // Hosts with more ranks than the launcher says it put on any one node of theirs: the
    // launch lists them more than once, under several names or addresses, and the
    // launcher takes each for several hosts. Host index -> (its ranks, the most the
    // launcher counted on one of its nodes).
    std::map<int, std::pair<int, int>> listed_again;
    bool complete(int nodes) const { return static_cast<int>(label.size()) == nodes; }
};
Placement place(const Job& job);
// Renames hosts, label by label, where the new label is no other host's.
void rename_hosts(Placement* placement, const std::map<std::string, std::string>& names);

// What crossed from one host to another (or within one, from == to), over the tries.
// Its lists are held only where one has something in it: a cut direction has none, and
// at thousands of hosts with their paths cut by the thousand there are millions of
// them, which held four empty lists each (112 bytes, where their counts are 16).
struct Direction {
    int expected = 0;  // messages the plan sends that way
    int worked = 0;    // arrived by their deadline
    int late = 0;      // arrived after it
    int failed = 0;    // never arrived
    struct Lists {
        std::vector<double> round_trips_ms;  // of pings sent this way and answered, as told
        // Of those answered but not told one by one, the pinging rank's fastest round
        // trip: all that is known of them is that they were not far slower than its usual.
        std::vector<double> vouched_ms;
        // Where the round had several tries: the try of each of round_trips_ms, and of
        // each message that failed or came late.
        std::vector<int> trip_tries;
        std::vector<int> missed_tries;
    };
    const std::vector<double>& round_trips_ms() const { return lists().round_trips_ms; }
    const std::vector<double>& vouched_ms() const { return lists().vouched_ms; }
    const std::vector<int>& trip_tries() const { return lists().trip_tries; }
    const std::vector<int>& missed_tries() const { return lists().missed_tries; }
    // The lists to add to, made where there were none.
    Lists& to_add();
    bool tried() const { return worked + late + failed > 0; }

    Direction() = default;
    Direction(const Direction& other);
    Direction& operator=(const Direction& other);
    Direction(Direction&&) noexcept = default;
    Direction& operator=(Direction&&) noexcept = default;
    ~Direction() = default;

private:
    // Asked of every kept direction by the judging and each report: inline, with no
    // guard of a static made on first use.
    const Lists& lists() const { return lists_ ? *lists_ : kNoLists; }
    static const Lists kNoLists;
    std::unique_ptr<Lists> lists_;
};

// The directions the round keeps no record of, one by one: between two hosts every
// rank of which summed its round up, where neither end told a word of any ping between
// them, every message worked, and each ping's round trip is known only by its pinger's
// fastest. At thousands of hosts these are nearly all of the square of the hosts.
// Between two silent hosts, none of whose ranks summed up (a round stopped before its
// end), with nothing told, no message is known to have been tried: at thousands of
// hosts, as many.
struct Usual {
    int tries = 1;
    std::vector<int> ranks;                       // by host: how many it has
    std::vector<char> summed;                     // by host: every rank of it summed up
    std::vector<char> silent;                     // by host: no rank of it summed up
    std::vector<std::vector<double>> fastest_ms;  // by host: each rank's fastest round trip
    bool covers(int host) const
    {
        return host >= 0 && static_cast<std::size_t>(host) < summed.size() && summed[static_cast<std::size_t>(host)];
    }
    bool silent_host(int host) const
    {
        return host >= 0 && static_cast<std::size_t>(host) < silent.size() && silent[static_cast<std::size_t>(host)];
    }
    // Whether the plan sends that way (within a host, where it has more than one rank).
    bool planned(int from, int to) const { return from != to || ranks[static_cast<std::size_t>(from)] > 1; }
    // The direction as it is where nothing was told of it.
    Direction direction(int from, int to) const;
};

// The large messages, one from each host to each other, taken by each host's first
// rank: how many were settled, by (from host, to host) those that never came and
// those told far slower than the taking host's fastest (in megabytes a second); each
// taking host's median, and the cluster's, the median of those; and where hosts stopped
// taking them, the first one's words and how many.
struct Large {
    std::map<int, int> tried_by_host;  // by taking host
    std::map<int, int> came_by_host;   // of those, the ones that came
    std::set<std::pair<int, int>> lost;
    // Not in by the round's end, though not slower than this host's others' several
    // times: too slow to tell, and neither tried nor lost.
    std::set<std::pair<int, int>> unsettled;
    std::map<std::pair<int, int>, double> slow_mbps;
    std::map<int, double> median_mbps;  // by taking host
    std::map<int, double> fastest_mbps;  // by taking host: its fastest message's rate
    double cluster_mbps = 0;
    std::string stopped;
    std::set<int> hosts_stopped;
    std::map<int, int> stopped_at;  // by taking host that stopped: the step it did not ask
    int tried() const;
    // The steps a taking host asked, from 1: all, unless it stopped.
    int asked(int host, int hosts) const;
};

// The directions kept one by one, (from host, to host) in order: one array, and where
// each host's row of it begins. At thousands of hosts with a share of their paths cut
// they are millions, which as a balanced tree took most of the check's time (a lookup
// for each pair reported) and gigabytes of its memory.
class Directions {
public:
    using Key = std::pair<int, int>;
    using value_type = std::pair<Key, Direction>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    // Takes them all at once, in order of their keys, each key once.
    void assign(std::vector<value_type> sorted);
    // The direction of `key`, added where it is not kept yet.
    Direction& operator[](Key key);
    const_iterator find(Key key) const;
    iterator find(Key key);
    std::size_t count(Key key) const { return find(key) != end() ? 1 : 0; }
    // The first kept at or past `key`.
    const_iterator lower_bound(Key key) const;
    // The kept direction opposite to `at`, (to, from), or end(): asked of every kept one
    // by the judging and each report, where a search each time was a quarter of the
    // check's time at millions of them.
    const_iterator reverse(const_iterator at) const;
    const_iterator begin() const { return kept_.begin(); }
    const_iterator end() const { return kept_.end(); }
    iterator begin() { return kept_.begin(); }
    iterator end() { return kept_.end(); }
    std::size_t size() const { return kept_.size(); }
    bool empty() const { return kept_.empty(); }

private:
    // Where the row of each from host begins, for hosts 0 to rows_.size() - 2; the last
    // is the end. Empty where a direction was added after it was made, or with keys
    // outside it: then the whole array is searched.
    void index();
    void index_rows();
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t place_of(const_iterator at) const;
    std::pair<std::size_t, std::size_t> row(int from) const;
    std::vector<value_type> kept_;
    std::vector<Key> keys_;  // kept_'s keys alone: searched without the directions' bulk
    std::vector<std::size_t> rows_;
    std::vector<std::size_t> reverse_;  // by place in kept_: its opposite's place, or kNone
};

struct Round {
    bool ran = false;             // the nodes got as far as their steps
    bool hosts_not_learned = false;
    bool all_done = false;        // every node said its last line, "done"
    std::string ended_itself;     // why the nodes ended the job, in the first one's words
    int tries = 1;
    int hosts = 0;
    // (from host, to host): only those of which something was told, or with a host of
    // which a rank did not sum its round up; every other one the plan sends on is usual.
    Directions directions;
    Usual usual;
    // What crossed from one host to another, kept or usual; nothing where the plan sends
    // nothing that way.
    Direction way(int from, int to) const;
    // The same, handed to `use`: a kept one as it is kept, not copied, since at thousands
    // of hosts it is asked of millions.
    template <class Use>
    decltype(auto) with_way(int from, int to, Use&& use) const
    {
        return with_way(directions.find({from, to}), from, to, std::forward<Use>(use));
    }
    // The same where the way is already looked up: `kept` is it, or directions.end().
    template <class Use>
    decltype(auto) with_way(Directions::const_iterator kept, int from, int to, Use&& use) const
    {
        return kept != directions.end() ? use(kept->second) : use(usual.direction(from, to));
    }
    // Whether the plan sends that way, and nothing of it is kept: between two summed-up
    // hosts, or two silent ones.
    bool is_usual(int from, int to) const;
    bool is_silent(int from, int to) const;
    // Every direction the plan sent on and of which no word came, kept or silent, in
    // order, until `each` returns false; and how many there are.
    void each_untried(const std::function<bool(int from, int to)>& each) const;
    long long untried() const;
    double median_ms = 0;         // of every pair's median round trip
    double slowest_ms = 0;        // the slowest round trip any node had
    bool passed = false;
    std::vector<std::string> faults;      // the hosts and links to blame, in words
    std::vector<std::string> fault_codes; // each one's kind, for a script: "path_dead", "host_unreachable"...
    std::map<int, std::string> blamed;    // host index -> the fault that points at it, in a line of its own
    std::vector<std::string> slow;        // hosts and pairs far slower than the rest
    std::vector<std::string> slow_codes;  // each one's kind: "late", "host_slow" or "path_slow"
    std::set<int> slow_hosts;             // the hosts among them, by index
    std::set<std::pair<int, int>> slow_paths;  // and the paths, lower host first
    // With tries spread over the round, the paths between two hosts (lower host first)
    // whose messages failed, came late or took a retransmission's time in some tries and
    // crossed in others, where nothing else on either host's paths did: a link that
    // comes and goes. By path: (troubled messages, messages).
    std::map<std::pair<int, int>, std::pair<int, int>> intermittent;
    // Hosts whose own link came and went: troubled on several of their paths in some
    // tries, clean in others, and their peers with them alone.
    struct ComesAndGoes {
        int tries = 0;  // of those troubled
        int troubled = 0, messages = 0;
    };
    std::map<int, ComesAndGoes> intermittent_hosts;
    // Whether what crossed between two hosts came and went, on the path or a host's link.
    bool comes_and_goes(int a, int b) const;
    double seconds = 0;                   // the round's job, over which its tries ran
    Large large;
    std::vector<double> pause_ms;         // by host: the longest any of its nodes went unpolled
    std::vector<std::string> busy;        // slowness that the hosts' own pauses explain
    // (from host, to host): the plan sent, no word came, of those kept (each_untried
    // has the silent ones too).
    std::vector<std::pair<int, int>> not_tried;
    // Hosts the launch lists more than once (Placement::listed_again): the launcher, and
    // the library with it, takes each for several, so what fails within and around it
    // is the launch's to mend, and it is not blamed.
    std::set<int> listed_again;
    // What failed, as a blamed host's line of its own says it.
    std::string failed_words = "failed exchange of the pairs round";
};

// Where the round's failures point, from what crossed each way between its hosts
// alone (`round->directions`, `round->hosts`; `names` by host index): a host no message
// reached or left, each link that failed, and a host that every failure involves (the
// launch's host list, where it lists that host more than once). Fills `faults` and
// `blamed`.
void place_faults(const std::vector<std::string>& names, Round* round);

// Reads the round of a job whose placement is known; `tries` as given to it.
Round read_round(const Job& job, const Placement& placement, int tries);

// "0*2,1*2,2" for exchanges-pairs --hosts.
std::string host_map(const Placement& placement);

// The median of a list, 0 for none.
double median(std::vector<double> values);

}  // namespace pairs
