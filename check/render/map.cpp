// SPDX-License-Identifier: BSD-3-Clause
// The pairs round as a map, in SVG: a cell for each ordered pair of hosts (the row's
// host pinging the column's), in the report's order, coloured by the pair's round trip
// from green (the cluster's fastest) to orange (ten times that, the factor by which
// the check calls a pair slow), failed pairs red and
// crossed, pairs never tried grey. Past 96 hosts (fewer, for long names) a cell is a
// block of hosts, showing its worst pair, so that the file stays under 1.5 MiB at any
// size.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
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
constexpr double kCellBytes = 130;  // a cell's own, beside its hosts' names
constexpr int kSmallestCell = 8;
constexpr int kLargestCell = 32;
constexpr int kPicture = 640;
constexpr int kMargin = 160;
constexpr int kLegendWidth = 560;

// What a cell shows, worst first.
enum class State { failed, not_tried, late, worked, none };

struct Cell {
    State state = State::none;
    double ms = -1;  // the slowest of its pairs' median round trips
};

// From green through yellow to orange, by how many times the fastest `ms` is, on a log
// scale up to ten times.
std::string colour(double ms, double fastest)
{
    const double share = std::clamp(ms > 0 && fastest > 0 ? std::log10(ms / fastest) : 0.0, 0.0, 1.0);
    const int red = static_cast<int>(std::lround(share < 0.5 ? 80 + share * 2 * 175 : 255));
    const int green = static_cast<int>(std::lround(share < 0.5 ? 190 : 190 - (share - 0.5) * 2 * 70));
    return format("#%02x%02x%02x", red, green, 60);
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
    const std::size_t most =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(kMostBytes / cell_bytes)), 8, kMostCells);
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
        std::vector<double> trips = direction.round_trips_ms;
        trips.insert(trips.end(), direction.vouched_ms.begin(), direction.vouched_ms.end());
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
    std::string svg = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
        "font-size=\"%d\" data-hosts-per-cell=\"%zu\">\n",
        std::max(side + kMargin + 20, kLegendWidth), side + kMargin + 20, std::min(11, cell_size - 1), block);
    svg += format("<text x=\"4\" y=\"14\" font-size=\"12\">exchanges-check: the pairs round, from the row's host to "
                  "the column's%s</text>\n",
                  block > 1 ? format(", %zu hosts a cell, each its worst pair", block).c_str() : "");
    svg += format("<text x=\"4\" y=\"30\" font-size=\"11\">green: the fastest pair's round trip, %.2f ms; orange: ten "
                  "times that or slower; red, crossed: failed; grey: never tried</text>\n",
                  fastest);
    if (!findings.round_ran) {
        svg += "<text x=\"4\" y=\"44\" font-size=\"9\">" +
               text::xml_text(findings.round_left_out.empty() ? "the pairs round did not run" : findings.round_left_out) +
               "</text>\n";
    }
    // The hosts on both axes: the first of each block.
    const int top = kMargin + 12;
    for (std::size_t at = 0; at < cells; ++at) {
        const std::string name = text::xml_text(text::printable(hosts[at * block]).substr(0, 30));
        const int middle = static_cast<int>(at) * cell_size + cell_size / 2;
        svg += format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n",
                      kMargin - 4, top + middle, name.c_str());
        svg += format("<text transform=\"translate(%d,%d) rotate(-90)\" dominant-baseline=\"middle\">%s</text>\n",
                      kMargin + middle, top - 4, name.c_str());
    }
    for (std::size_t row = 0; row < cells; ++row) {
        for (std::size_t column = 0; column < cells; ++column) {
            const Cell& cell = grid[row * cells + column];
            if (cell.state == State::none) {
                continue;
            }
            const int x = kMargin + static_cast<int>(column) * cell_size;
            const int y = top + static_cast<int>(row) * cell_size;
            const char* kind = cell.state == State::failed      ? "failed"
                               : cell.state == State::not_tried ? "not-tried"
                               : cell.state == State::late      ? "late"
                                                                : "worked";
            const std::string fill = cell.state == State::failed      ? "#d62728"
                                     : cell.state == State::not_tried ? "#bbbbbb"
                                                                      : colour(cell.ms, fastest);
            const std::string a = text::xml_text(hosts[row * block]);
            const std::string b = text::xml_text(hosts[column * block]);
            svg += format("<rect class=\"%s\" data-from=\"%s\" data-to=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" "
                          "height=\"%d\" fill=\"%s\"><title>%s to %s: %s</title></rect>\n",
                          kind, a.c_str(), b.c_str(), x, y, cell_size - 1, cell_size - 1, fill.c_str(), a.c_str(), b.c_str(),
                          cell.ms >= 0 ? format("%.2f ms", cell.ms).c_str() : kind);
            if (cell.state == State::failed) {
                svg += format("<path d=\"M%d %dl%d %dM%d %dl%d %d\" stroke=\"#fff\"/>\n", x, y, cell_size - 1,
                              cell_size - 1, x + cell_size - 1, y, 1 - cell_size, cell_size - 1);
            }
        }
    }
    return svg + "</svg>\n";
}
