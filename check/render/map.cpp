// SPDX-License-Identifier: BSD-3-Clause
// The pairs round as a map, in SVG: a cell for each ordered pair of hosts (the row's
// host pinging the column's), in the report's order, coloured by the pair's round trip
// from green (the cluster's fastest) to orange (ten times that, the factor by which
// the check calls a pair slow), failed pairs red and
// crossed, pairs never tried grey. Where the round sent large messages, a second map
// below shows them, from the row's host to the column's: green at the cluster's median
// rate or faster, orange at a tenth of it, lost ones red and crossed, those too soon to
// call lost purple, those never asked for grey. Past 96 hosts (fewer, for long names) a
// cell is a block of hosts, showing its worst pair, so that the file stays under
// 1.5 MiB at any size.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "judge/narration.hpp"
#include "render/outputs.hpp"
#include "text.hpp"

namespace {

using narration::format;

// Cells a side at most, fewer where the hosts' names are long, so that the file stays
// under this many bytes; their size in pixels, larger for a few hosts; the room for the
// hosts' names and for the legend.
constexpr std::size_t kMostCells = 96;
constexpr double kMostBytes = 1.5 * 1024 * 1024;
constexpr double kCellBytes = 185;  // a cell's own, with its cross where it failed, beside its hosts' names
constexpr int kSmallestCell = 8;
constexpr int kLargestCell = 32;
constexpr int kPicture = 640;
constexpr int kMargin = 160;
constexpr int kLegendWidth = 680;

// What a cell shows, worst first.
enum class State { failed, not_tried, late, worked, none };

struct Cell {
    State state = State::none;
    double ms = -1;  // the slowest of its pairs' median round trips
};

// What a cell of the large messages shows, worst first.
enum class Large { lost, unsettled, not_asked, came, none };

struct LargeCell {
    Large state = Large::none;
    double mbps = -1;  // the slowest of its pairs' rates
};

// From green through yellow to orange, by how many `times` worse than the best a pair
// is, on a log scale up to ten times.
std::string shade(double times)
{
    const double share = std::clamp(times > 0 ? std::log10(times) : 0.0, 0.0, 1.0);
    const int red = static_cast<int>(std::lround(share < 0.5 ? 80 + share * 2 * 175 : 255));
    const int green = static_cast<int>(std::lround(share < 0.5 ? 190 : 190 - (share - 0.5) * 2 * 70));
    return format("#%02x%02x%02x", red, green, 60);
}

std::string colour(double ms, double fastest)
{
    return shade(ms > 0 && fastest > 0 ? ms / fastest : 1);
}

// One message more in a cell of hosts: the cell shows the worst of its messages, and
// the slowest rate told (none, where `mbps` is not positive).
void merge(LargeCell* cell, Large state, double mbps)
{
    cell->state = std::min(cell->state, state);
    if (mbps > 0) {
        cell->mbps = cell->mbps > 0 ? std::min(cell->mbps, mbps) : mbps;
    }
}

// The large messages, by cell. Each taking host asked the hosts 1, 2, ... steps back
// of it for one, up to where it stopped, but none of a host its own pings to went
// unanswered past their deadline. What is told of a message (lost, too soon to call
// lost, or its rate where it was slow) marks its cell; the rest of what the host asked
// for came at about its median. A taking host's asked senders are counted by cell, so
// that thousands of hosts cost the cells, not the square of the hosts.
std::vector<LargeCell> large_cells(const pairs::Round& round, const std::vector<std::size_t>& place,
                                   std::size_t block, std::size_t cells)
{
    const pairs::Large& large = round.large;
    const int hosts = round.hosts;
    std::vector<LargeCell> grid(cells * cells);
    const auto placed = [&](int host) {
        return host >= 0 && host < hosts && static_cast<std::size_t>(host) < place.size() &&
               place[static_cast<std::size_t>(host)] != std::string::npos;
    };
    const auto mark = [&](int from, int to, Large state, double mbps) {
        if (!placed(from) || !placed(to)) {
            return;
        }
        merge(&grid[(place[static_cast<std::size_t>(from)] / block) * cells + place[static_cast<std::size_t>(to)] / block],
              state, mbps);
    };
    std::map<int, std::set<int>> told;  // by taking host: the senders marked already
    for (const auto& [from, to] : large.lost) {
        mark(from, to, Large::lost, -1);
        told[to].insert(from);
    }
    for (const auto& [from, to] : large.unsettled) {
        mark(from, to, Large::unsettled, -1);
        told[to].insert(from);
    }
    for (const auto& [ends, mbps] : large.slow_mbps) {
        mark(ends.first, ends.second, Large::came, mbps);
        told[ends.second].insert(ends.first);
    }
    // Each cell's hosts, by the round's index, in order.
    std::vector<std::vector<int>> members(cells);
    for (int host = 0; host < hosts; ++host) {
        if (placed(host)) {
            members[place[static_cast<std::size_t>(host)] / block].push_back(host);
        }
    }
    std::vector<long long> left(cells);
    for (const auto& taking : large.tried_by_host) {
        const int to = taking.first;  // named, for the lambdas below (C++17 captures no binding)
        if (!placed(to)) {
            continue;
        }
        const int asked = std::clamp(large.asked(to, hosts), 0, hosts - 1);
        const auto was_asked = [&](int from) {
            const int steps_back = (to - from + hosts) % hosts;
            return steps_back >= 1 && steps_back <= asked;
        };
        std::set<int>& known = told[to];
        for (auto kept = round.directions.lower_bound({to, 0});
             kept != round.directions.end() && kept->first.first == to; ++kept) {
            const int from = kept->first.second;
            if (was_asked(from) && (kept->second.failed > 0 || kept->second.late > 0) && known.insert(from).second) {
                mark(from, to, Large::not_asked, -1);
            }
        }
        const auto came = large.came_by_host.find(to);
        const auto median = large.median_mbps.find(to);
        if (came == large.came_by_host.end() || came->second == 0 || median == large.median_mbps.end()) {
            continue;
        }
        // The senders `asked` steps back and fewer: a range of the round's hosts, which
        // may wrap around its end.
        std::fill(left.begin(), left.end(), 0);
        const auto count = [&](int low, int high) {
            for (std::size_t cell = 0; cell < cells; ++cell) {
                const std::vector<int>& in = members[cell];
                left[cell] += std::upper_bound(in.begin(), in.end(), high) - std::lower_bound(in.begin(), in.end(), low);
            }
        };
        if (to - asked >= 0) {
            count(to - asked, to - 1);
        } else {
            count(0, to - 1);
            count(hosts + to - asked, hosts - 1);
        }
        for (const int from : known) {
            if (was_asked(from) && placed(from)) {
                --left[place[static_cast<std::size_t>(from)] / block];
            }
        }
        const std::size_t column = place[static_cast<std::size_t>(to)] / block;
        for (std::size_t row = 0; row < cells; ++row) {
            if (left[row] > 0) {
                merge(&grid[row * cells + column], Large::came, median->second);
            }
        }
    }
    return grid;
}

}  // namespace

std::string host_pair_map(const Findings& findings)
{
    const std::vector<std::string> hosts = hosts_in_order(findings);
    const std::size_t count = hosts.size();
    double names = 0;
    for (const std::string& host : hosts) {
        names += static_cast<double>(text::printable(host).size());
    }
    // Each cell names its two hosts twice (its data and its title).
    const double cell_bytes = kCellBytes + (count > 0 ? 4 * names / static_cast<double>(count) : 0);
    const pairs::Large& large = findings.round.large;
    const bool large_drawn = !large.tried_by_host.empty() || !large.unsettled.empty();
    const double panels = large_drawn ? 2 : 1;
    const std::size_t most = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::sqrt(kMostBytes / panels / cell_bytes)), 8, kMostCells);
    const std::size_t block = std::max<std::size_t>(1, (count + most - 1) / most);
    const std::size_t cells = count == 0 ? 0 : (count + block - 1) / block;
    // The round's host index -> the report's position.
    std::map<std::string, std::size_t> position;
    for (std::size_t at = 0; at < count; ++at) {
        position[hosts[at]] = at;
    }
    std::vector<Cell> grid(cells * cells);
    double fastest = 0;
    const pairs::Round& round = findings.round;
    // Each round host's position, npos where the report has it not.
    std::vector<std::size_t> place(static_cast<std::size_t>(round.hosts), std::string::npos);
    for (std::size_t host = 0; host < place.size() && host < findings.round_hosts.size(); ++host) {
        const auto found = position.find(findings.round_hosts[host]);
        place[host] = found == position.end() ? std::string::npos : found->second;
    }
    const auto mark = [&](std::size_t from, std::size_t to, State state, double ms) {
        if (from == std::string::npos || to == std::string::npos) {
            return;
        }
        Cell& cell = grid[(from / block) * cells + to / block];
        cell.state = std::min(cell.state, state);
        cell.ms = std::max(cell.ms, ms);
        if (ms > 0) {
            fastest = fastest > 0 ? std::min(fastest, ms) : ms;
        }
    };
    for (const auto& [ends, direction] : round.directions) {
        if (direction.expected == 0 || ends.first < 0 || ends.second < 0 || ends.first >= round.hosts ||
            ends.second >= round.hosts) {
            continue;
        }
        std::vector<double> trips = direction.round_trips_ms();
        trips.insert(trips.end(), direction.vouched_ms().begin(), direction.vouched_ms().end());
        const State state = direction.failed > 0 ? State::failed
                            : !direction.tried() ? State::not_tried
                            : direction.late > 0 ? State::late
                                                 : State::worked;
        mark(place[static_cast<std::size_t>(ends.first)], place[static_cast<std::size_t>(ends.second)], state,
             trips.empty() ? -1 : pairs::median(trips));
    }
    // The usual directions worked, each at the median of its pinging host's fastest.
    std::vector<double> usual_ms(place.size(), -1);
    for (std::size_t host = 0; host < place.size(); ++host) {
        if (round.usual.covers(static_cast<int>(host))) {
            usual_ms[host] = pairs::median(round.usual.fastest_ms[host]);
        }
    }
    // Row by row, counted by cell: a usual direction marks its cell where the cell's
    // column has a summed-up host that is not kept with this row's, a silent one where
    // it has a silent host. At thousands of hosts the pairs are the square of the
    // hosts, the cells a few hundred a row.
    const auto implied = [&](const std::function<bool(int)>& of_kind, State state, bool timed) {
        std::vector<std::size_t> column(place.size(), std::string::npos);  // by host: its cell in a row
        std::vector<long long> column_hosts(cells, 0);
        for (std::size_t host = 0; host < place.size(); ++host) {
            if (place[host] != std::string::npos && of_kind(static_cast<int>(host))) {
                column[host] = place[host] / block;
                ++column_hosts[column[host]];
            }
        }
        std::vector<long long> left;
        for (int from = 0; from < round.hosts; ++from) {
            const std::size_t f = static_cast<std::size_t>(from);
            if (column[f] == std::string::npos) {
                continue;
            }
            left = column_hosts;
            for (auto kept = round.directions.lower_bound({from, 0});
                 kept != round.directions.end() && kept->first.first == from; ++kept) {
                const int to = kept->first.second;
                if (to >= 0 && to < round.hosts && column[static_cast<std::size_t>(to)] != std::string::npos) {
                    --left[column[static_cast<std::size_t>(to)]];
                }
            }
            if (round.usual.ranks[f] < 2) {
                --left[column[f]];  // nothing within a host of one rank
            }
            Cell* const row = &grid[column[f] * cells];
            const double ms = timed ? usual_ms[f] : -1;
            bool any = false;
            for (std::size_t at = 0; at < cells; ++at) {
                if (left[at] > 0) {
                    row[at].state = std::min(row[at].state, state);
                    row[at].ms = std::max(row[at].ms, ms);
                    any = true;
                }
            }
            if (any && ms > 0) {
                fastest = fastest > 0 ? std::min(fastest, ms) : ms;
            }
        }
    };
    implied([&](int host) { return round.usual.covers(host); }, State::worked, true);
    implied([&](int host) { return round.usual.silent_host(host); }, State::not_tried, false);
    const int cell_size =
        std::clamp(kPicture / std::max(1, static_cast<int>(cells)), kSmallestCell, kLargestCell);
    const int side = static_cast<int>(cells) * cell_size;
    const int panel = kMargin + 32 + side;  // a map's height, with its titles
    std::string svg = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
        "font-size=\"%d\" data-hosts-per-cell=\"%zu\">\n",
        std::max(side + kMargin + 20, kLegendWidth), static_cast<int>(panels) * panel, std::min(11, cell_size - 1),
        block);
    // A map's title, its legend, and the hosts on both axes (the first of each block),
    // from `y` down.
    const auto titles = [&](int y, const std::string& title, const std::vector<std::string>& legend) {
        svg += format("<text x=\"4\" y=\"%d\" font-size=\"12\">%s%s</text>\n", y + 14, title.c_str(),
                      block > 1 ? format(", %zu hosts a cell, each its worst pair", block).c_str() : "");
        for (std::size_t line = 0; line < legend.size(); ++line) {
            svg += format("<text x=\"4\" y=\"%d\" font-size=\"11\">%s</text>\n", y + 30 + 14 * static_cast<int>(line),
                          legend[line].c_str());
        }
        const int top = y + kMargin + 12;
        for (std::size_t at = 0; at < cells; ++at) {
            const std::string name = text::xml_text(text::printable(hosts[at * block]).substr(0, 30));
            const int middle = static_cast<int>(at) * cell_size + cell_size / 2;
            svg += format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n",
                          kMargin - 4, top + middle, name.c_str());
            svg += format(
                "<text transform=\"translate(%d,%d) rotate(-90)\" dominant-baseline=\"middle\">%s</text>\n",
                kMargin + middle, top - 4, name.c_str());
        }
    };
    // One cell, from `y`'s map: its kind for a script, its colour, its title's words,
    // and a cross where nothing got through.
    const auto draw = [&](int y, std::size_t row, std::size_t column, const char* kind, const std::string& fill,
                          const std::string& said, bool crossed) {
        const int left = kMargin + static_cast<int>(column) * cell_size;
        const int top = y + kMargin + 12 + static_cast<int>(row) * cell_size;
        const std::string a = text::xml_text(hosts[row * block]);
        const std::string b = text::xml_text(hosts[column * block]);
        svg += format("<rect class=\"%s\" data-from=\"%s\" data-to=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" "
                      "height=\"%d\" fill=\"%s\"><title>%s to %s: %s</title></rect>\n",
                      kind, a.c_str(), b.c_str(), left, top, cell_size - 1, cell_size - 1, fill.c_str(), a.c_str(),
                      b.c_str(), said.c_str());
        if (crossed) {
            svg += format("<path d=\"M%d %dl%d %dM%d %dl%d %d\" stroke=\"#fff\"/>\n", left, top, cell_size - 1,
                          cell_size - 1, left + cell_size - 1, top, 1 - cell_size, cell_size - 1);
        }
    };
    titles(0, "exchanges-check: the pairs round, from the row's host to the column's",
           {format("green: the fastest pair's round trip, %.2f ms; orange: ten times that or slower; red, crossed: "
                   "failed; grey: never tried",
                   fastest)});
    if (!findings.round_ran) {
        svg += "<text x=\"4\" y=\"44\" font-size=\"9\">" +
               text::xml_text(findings.round_left_out.empty() ? "the pairs round did not run" : findings.round_left_out) +
               "</text>\n";
    }
    for (std::size_t row = 0; row < cells; ++row) {
        for (std::size_t column = 0; column < cells; ++column) {
            const Cell& cell = grid[row * cells + column];
            if (cell.state == State::none) {
                continue;
            }
            const char* kind = cell.state == State::failed      ? "failed"
                               : cell.state == State::not_tried ? "not-tried"
                               : cell.state == State::late      ? "late"
                                                                : "worked";
            const std::string fill = cell.state == State::failed      ? "#d62728"
                                     : cell.state == State::not_tried ? "#bbbbbb"
                                                                      : colour(cell.ms, fastest);
            draw(0, row, column, kind, fill, cell.ms >= 0 ? format("%.2f ms", cell.ms) : kind,
                 cell.state == State::failed);
        }
    }
    if (!large_drawn) {
        return svg + "</svg>\n";
    }
    const std::vector<LargeCell> sizes = large_cells(round, place, block, cells);
    const double usual = large.cluster_mbps;
    titles(panel, "large messages (160 KiB or more), from the row's host to the column's",
           {"green: the cluster's median rate, " + (usual > 0 ? text::rate(usual) : std::string("none")) +
                ", or faster; orange: a tenth of it or slower;",
            "red, crossed: lost; purple: too soon to call lost; grey: not asked for"});
    for (std::size_t row = 0; row < cells; ++row) {
        for (std::size_t column = 0; column < cells; ++column) {
            const LargeCell& cell = sizes[row * cells + column];
            switch (cell.state) {
            case Large::lost:
                draw(panel, row, column, "large-lost", "#d62728", "lost", true);
                break;
            case Large::unsettled:
                draw(panel, row, column, "large-unsettled", "#9467bd", "too soon to call lost", false);
                break;
            case Large::not_asked:
                draw(panel, row, column, "large-not-asked", "#bbbbbb", "not asked for", false);
                break;
            case Large::came:
                draw(panel, row, column, "large-came", shade(usual > 0 ? usual / cell.mbps : 1),
                     text::rate(cell.mbps), false);
                break;
            case Large::none:
                break;
            }
        }
    }
    return svg + "</svg>\n";
}
