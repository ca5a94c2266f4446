// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Millions of records keyed by a pair of host indexes, put in order row by row: counted
// into their rows and each row's few sorted alone, where one sort of them all moved
// large records again and again, and took a tenth of a second and more.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace rows {

// `items` placed row by row, rows 0 to rows - 1 as `row_of` tells them, each row's in
// the order they came, each moved once; `starts`, where asked, gets where each row
// begins, and the end.
template <class Item, class RowOf>
std::vector<Item> placed_by_rows(std::vector<Item>* items, int rows, const RowOf& row_of,
                                 std::vector<std::size_t>* starts = nullptr)
{
    std::vector<std::size_t> next(static_cast<std::size_t>(rows) + 1, 0);
    for (const Item& item : *items) {
        ++next[static_cast<std::size_t>(row_of(item)) + 1];
    }
    std::partial_sum(next.begin(), next.end(), next.begin());
    if (starts) {
        *starts = next;
    }
    std::vector<Item> placed(items->size());
    for (Item& item : *items) {
        placed[next[static_cast<std::size_t>(row_of(item))]++] = std::move(item);
    }
    items->clear();
    return placed;
}

// `items` in order: by row, as `row_of` tells it (0 to rows - 1), and within a row by
// `less`.
template <class Item, class RowOf, class Less>
void sort_by_rows(std::vector<Item>* items, int rows, const RowOf& row_of, const Less& less)
{
    std::vector<std::size_t> starts;
    *items = placed_by_rows(items, rows, row_of, &starts);
    for (std::size_t row = 0; row + 1 < starts.size(); ++row) {
        std::sort(items->begin() + static_cast<std::ptrdiff_t>(starts[row]),
                  items->begin() + static_cast<std::ptrdiff_t>(starts[row + 1]), less);
    }
}

}  // namespace rows
